// CSV record files. The reader is our own: the row offsets, the reading of
// rows of spaces and the quoting rules below are what the records' places
// depend on, and no packaged reader gives all three.
//
// Quoting: a double quote opens quoting only as a field's first character
// and is ordinary anywhere else; inside quotes a doubled quote is one quote;
// after the closing quote the field goes on unquoted ("a"b gives ab); a
// quote never closed is refused.

#include <algorithm>

#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"

namespace kestrabel::core::importing {

namespace {

struct CsvRecord {
  std::vector<std::string> fields;
  std::size_t begin = 0;     // where reading of the record began
  std::size_t consumed = 0;  // just past its terminator
};

class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text), lines_(text) {}

  // The next record, none at the end of the text, or the refusal.
  Result<std::optional<CsvRecord>> next() {
    CsvRecord record;
    record.begin = pos_;
    while (pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
    if (pos_ >= text_.size()) return std::optional<CsvRecord>();
    std::string field;
    for (;;) {
      if (pos_ < text_.size() && text_[pos_] == '"') {
        std::size_t opened = pos_++;
        for (;;) {
          if (pos_ >= text_.size()) {
            return fail("The quoted field that starts on line " + std::to_string(lines_.line_at(opened)) +
                        " is never closed.");
          }
          char c = text_[pos_++];
          if (c != '"') {
            field += c;
          } else if (pos_ < text_.size() && text_[pos_] == '"') {
            field += '"';
            ++pos_;
          } else {
            break;
          }
        }
      }
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' && text_[pos_] != '\n') {
        field += text_[pos_++];
      }
      record.fields.push_back(std::move(field));
      field.clear();
      if (pos_ >= text_.size()) break;
      char c = text_[pos_++];
      if (c == ',') continue;
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      break;
    }
    record.consumed = pos_;
    return std::optional<CsvRecord>(std::move(record));
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  LineCounter lines_;
};

// Field ranges of a row's text, by a quote flag alone.
std::vector<std::pair<std::uint64_t, std::uint64_t>> field_spans(std::string_view source) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  bool quoted = false;
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '"') {
      quoted = !quoted;
    } else if (source[i] == ',' && !quoted) {
      spans.emplace_back(start, i);
      start = i + 1;
    }
  }
  spans.emplace_back(start, source.size());
  return spans;
}

bool is_break(char c) { return c == '\r' || c == '\n'; }

}  // namespace

Result<StructuredRecords> csv_records_of_text(std::filesystem::path path, std::string text) {
  StructuredRecords out;
  out.path = std::move(path);
  CsvReader reader(text);
  KESTRABEL_TRY(auto heading, reader.next());
  if (heading) {
    for (const auto& h : heading->fields) out.fields.emplace_back(ingest::trim_unicode(h));
  }
  KESTRABEL_TRY_VOID(check_field_names(out.fields));

  LineCounter lines(text);
  std::uint64_t row = 1;
  for (;;) {
    KESTRABEL_TRY(auto next, reader.next());
    if (!next) break;
    ++row;
    const CsvRecord& record = *next;
    bool blank = std::all_of(record.fields.begin(), record.fields.end(),
                             [](const std::string& f) { return ingest::trim_unicode(f).empty(); });
    if (blank) continue;
    if (out.records.size() == STRUCTURED_RECORD_CAP) {
      return fail("This file has more than " + std::to_string(STRUCTURED_RECORD_CAP) + " records.");
    }
    StructuredRecord kept;
    kept.row = row;
    std::size_t paired = std::min(out.fields.size(), record.fields.size());
    for (std::size_t i = 0; i < paired; ++i) {
      std::string_view value = ingest::trim_unicode(record.fields[i]);
      if (!value.empty()) kept.values[out.fields[i]] = std::string(value);
    }
    std::size_t start = record.begin;
    if (text.compare(start, 2, "\r\n") == 0) {
      start += 2;
    } else if (start < text.size() && is_break(text[start])) {
      start += 1;
    }
    std::size_t end = std::min(record.consumed, text.size());
    if (end >= 2 && text.compare(end - 2, 2, "\r\n") == 0) {
      end -= 2;
    } else if (end >= 1 && is_break(text[end - 1])) {
      end -= 1;
    }
    end = std::max(end, start);
    kept.start = start;
    kept.end = end;
    kept.source = text.substr(start, end - start);
    kept.line_start = lines.line_at(start);
    kept.line_end = lines.line_at(end > start ? end - 1 : end);
    auto spans = field_spans(kept.source);
    for (std::size_t i = 0; i < std::min(spans.size(), out.fields.size()); ++i) kept.spans[out.fields[i]] = spans[i];
    out.records.push_back(std::move(kept));
  }
  out.text = std::move(text);
  return out;
}

Result<StructuredRecords> read_csv_records(const std::filesystem::path& path) {
  KESTRABEL_TRY(std::string text, read_record_text(path));
  return csv_records_of_text(path, std::move(text));
}

}  // namespace kestrabel::core::importing
