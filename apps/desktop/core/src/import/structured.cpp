// JSON record files, the text decoding and the field-name check they share
// with CSV files.

#include "kestrabel/core/import/structured.hpp"

#include <algorithm>
#include <array>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"
#include "kestrabel/ingest/text/mentioned_names.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"

namespace kestrabel::core::importing {

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined stand for
// the code points of the same value.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Pairs surrogates and turns one without its partner into U+FFFD. The caller strips any byte order
// mark first.
std::string decode_utf16(std::string_view bytes, bool little) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(little ? (b << 8 | a) : (a << 8 | b));
  };
  // Rounds down to whole units, since unit() reads the byte at i and the one after it; of 7 bytes
  // the last is dropped.
  std::size_t n = bytes.size() / 2 * 2;
  for (std::size_t i = 0; i < n; i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of 2
        // skips the low half, which the loop would otherwise read again as a lone surrogate.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_json_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_json_space(text[i])) ++i;
  return i;
}

// The end of the object or array opened at `open`, brackets inside strings
// not counted; the end of the text when it never closes.
std::size_t matching_close(std::string_view text, std::size_t open) {
  // Both bracket kinds share one count, so the text must nest properly, which the JSON parse
  // before this call sees to. The character at `open` must be the opening bracket, or the count
  // would be lowered from 0.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // The escaped character is passed over unread, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

// The spans of the top-level array's elements, found in the text itself.
Result<std::vector<std::pair<std::size_t, std::size_t>>> element_spans(std::string_view text) {
  // `[{"a":1}, {}]` gives (1, 8) and (10, 12): from the opening brace to just past its partner. An
  // empty array gives no spans, and an element that is not an object fails.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t i = skip_json_space(text, 0);
  if (i >= text.size() || text[i] != '[') return fail(NOT_ONE_ARRAY);
  ++i;
  for (;;) {
    i = skip_json_space(text, i);
    if (i >= text.size()) return fail(ITEM_NOT_OBJECT);
    if (text[i] == ']') return spans;
    if (text[i] != '{') return fail(ITEM_NOT_OBJECT);
    std::size_t end = matching_close(text, i);
    spans.emplace_back(i, end);
    i = skip_json_space(text, end);
    if (i >= text.size() || (text[i] != ',' && text[i] != ']')) return fail(NOT_COMMA_SEPARATED);
    if (text[i] == ']') return spans;
    ++i;
  }
}

// Where the value of `key` (as written) starts in the record's text: just
// past the colon of the first occurrence of its literal that a colon follows.
std::optional<std::size_t> value_offset(std::string_view source, std::string_view key) {
  std::string literal;
  json::append_json_string(literal, key);
  std::size_t from = 0;
  for (;;) {
    std::size_t at = source.find(literal, from);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t after = skip_json_space(source, at + literal.size());
    // The colon tells a key from an equal string value. In {"a":"b","b":2} the first "b", at 5, is
    // followed by a comma and passed over; the second, at 9, gives 13.
    if (after < source.size() && source[after] == ':') return after + 1;
    from = at + 1;
  }
}

std::string compact_text(const json::Value& value) {
  json::Writer w;
  w.value(value);
  return w.take();
}

}  // namespace

std::uint64_t LineCounter::line_at(std::uint64_t offset) {
  offset = std::min<std::uint64_t>(offset, text_.size());
  if (offset < reached_) {
    reached_ = 0;
    feeds_ = 0;
  }
  feeds_ += static_cast<std::uint64_t>(
      std::count(text_.begin() + static_cast<std::ptrdiff_t>(reached_), text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  reached_ = offset;
  return feeds_ + 1;
}

// The order of the tests matters. ASCII stored as UTF-16 without a mark is also valid UTF-8, zero
// bytes included, so the zero count comes before the UTF-8 check. Windows-1252 comes last because
// it accepts any bytes.
std::string decode_record_text(std::string_view bytes) {
  if (bytes.size() >= 2) {
    auto b0 = static_cast<unsigned char>(bytes[0]);
    auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return decode_utf16(bytes.substr(2), true);
    if (b0 == 0xFE && b1 == 0xFF) return decode_utf16(bytes.substr(2), false);
    std::size_t even = 0;
    std::size_t odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
    }
    // A quarter or more of zero bytes means UTF-16: "[{" in little-endian order is 5B 00 7B 00,
    // two zeros in 4 bytes, both at odd places. A tie is read as little-endian.
    if (4 * (even + odd) >= bytes.size()) return decode_utf16(bytes, odd >= even);
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    append_utf8(out, (b >= 0x80 && b <= 0x9F) ? kWindows1252High[b - 0x80] : static_cast<char32_t>(b));
  }
  return out;
}

Result<void> check_field_names(const std::vector<std::string>& fields) {
  if (fields.empty()) return fail(NO_FIELDS);
  for (const auto& f : fields) {
    if (f.empty()) return fail(COLUMN_WITHOUT_HEADING);
  }
  std::vector<std::string> lowered;
  lowered.reserve(fields.size());
  for (const auto& f : fields) {
    std::string lower = ingest::lower_unicode(f);
    if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) return fail(FIELDS_NOT_UNIQUE);
    lowered.push_back(std::move(lower));
  }
  return ok_result;
}

Result<StructuredRecords> json_records_of_text(std::filesystem::path path, std::string text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error().message());
  const json::Value& document = parsed.value();
  if (!document.is_array()) return fail(NOT_ONE_ARRAY);
  const json::Array& elements = document.as_array();
  if (elements.size() > STRUCTURED_RECORD_CAP) {
    return fail("This file has more than " + std::to_string(STRUCTURED_RECORD_CAP) + " records.");
  }
  // Values come from the parse and positions from this second walk over the text. The equal counts
  // checked next let one index serve both lists.
  KESTRABEL_TRY(auto spans, element_spans(text));
  if (spans.size() != elements.size()) return fail(ITEM_NOT_OBJECT);

  StructuredRecords out;
  out.path = std::move(path);
  LineCounter lines(text);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!elements[i].is_object()) return fail(ITEM_NOT_OBJECT);
    auto [s, e] = spans[i];
    StructuredRecord record;
    record.source = text.substr(s, e - s);
    record.row = i + 1;
    record.start = s;
    record.end = e;
    // Start, last character, then the next record's start: the offsets only rise, so the counter
    // never goes back. The end is exclusive, hence e - 1 for the closing brace.
    record.line_start = lines.line_at(s);
    record.line_end = lines.line_at(e > s ? e - 1 : e);
    // canonical(): members in byte order of their keys, a repeated key
    // keeping its last value, as the reader reads it.
    json::Value object = elements[i].canonical();
    for (const auto& member : object.as_object()) {
      std::string name(ingest::trim_unicode(member.name));
      if (name.empty() || member.value.is_null()) continue;
      // Fields keep the order of first appearance. A null member has been skipped by now, but a
      // blank string is dropped only after this, so {"a":"","b":null} adds the field a without a
      // value and leaves b out.
      if (std::find(out.fields.begin(), out.fields.end(), name) == out.fields.end()) out.fields.push_back(name);
      std::string value;
      if (member.value.is_string()) {
        value = std::string(ingest::trim_unicode(member.value.as_string()));
        if (value.empty()) continue;
      } else {
        value = compact_text(member.value);
      }
      // Looks up the untrimmed key, as the source holds it. Offsets count from the start of the
      // record's source, not of the file, and the span runs to the end of the record.
      if (auto at = value_offset(record.source, member.name)) {
        record.spans[name] = {*at, record.source.size()};
      }
      record.values[name] = std::move(value);
    }
    out.records.push_back(std::move(record));
  }
  // Waits until each record has added its fields. An empty array gets this far with none and fails
  // here with NO_FIELDS.
  KESTRABEL_TRY_VOID(check_field_names(out.fields));
  out.text = std::move(text);
  return out;
}

Result<std::string> read_record_text(const std::filesystem::path& path) {
  auto read = ingest::read_file_capped(path, STRUCTURED_FILE_CAP);
  if (!read) return fail(read.error().text);
  if (!*read) return fail(TOO_LARGE_STRUCTURED);
  const std::vector<std::uint8_t>& bytes = **read;
  return decode_record_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<StructuredRecords> read_structured_file(const std::filesystem::path& path) {
  auto facts = ingest::path_facts(path);
  if (!facts) return fail(facts.error().text);
  // Checked before the contents are read; read_record_text applies the same cap again as it reads,
  // which covers a JSON file that has grown since.
  if (facts.value().size > STRUCTURED_FILE_CAP) return fail(TOO_LARGE_STRUCTURED);
  auto extension = ingest::file_extension(path);
  if (extension == "csv") return read_csv_records(path);
  if (extension != "json") return fail(CHOOSE_CSV_OR_JSON);
  KESTRABEL_TRY(std::string text, read_record_text(path));
  return json_records_of_text(path, std::move(text));
}

}  // namespace kestrabel::core::importing
