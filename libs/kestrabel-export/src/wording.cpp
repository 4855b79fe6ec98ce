/*
 * Supplies the wording of reports: values as text, fact labels, citation marks, passages, file
 * paths and fixed sentences. Fact values go through report_cell_value, which prefers a user's
 * override, then the quoted source text, then the typed value formatted by report_value_text.
 * citation_list numbers the facts that have a passage, CitationMarks indexes those numbers, and
 * read_from_cell joins them to the source text. The citation entries and marks point into the data
 * they were built from, which has to outlive them.
 */
#include "kestrabel/export/wording.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

#include "kestrabel/export/citation.hpp"
#include "kestrabel/export/path_parts.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "unicode.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::exporting {

namespace {

std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Below 1e15 a whole double converts to a 64-bit integer exactly, so 2.0 prints as 2 and
  // negative zero as 0.
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) return std::to_string(static_cast<std::int64_t>(x));
  // The shortest text that reads back as the same value, never in exponent form.
  char buffer[400];
  // The result's error code needs no check because the buffer is large enough: the largest double
  // has 309 digits, and the smallest ones need fewer than 350 characters.
  auto written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

std::string grouped(std::uint64_t whole) {
  const std::string digits = std::to_string(whole);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one with 6 left
    // and one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Takes hundredths of the unit for every code, JPY included. 129900 GBP gives £1,299 and 123450
// USD gives $1,234.50: a zero fraction is left out, any other has two digits.
std::string currency_text(std::int64_t minor, const std::string& code) {
  if (code == "JPY") {
    // Whole yen: halves away from zero, saturating at the 64-bit limits.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The limits are tested before 50 is added or subtracted, since signed overflow is undefined.
    // 149 becomes 199 and then 100; 150 becomes 200, and -150 becomes -200.
    std::int64_t shifted = minor >= 0 ? (minor > max - 50 ? max : minor + 50) : (minor < min + 50 ? min : minor - 50);
    minor = shifted / 100 * 100;
  }
  // Negating the smallest 64-bit value would overflow, so 1 is added before the negation and again
  // after it as unsigned. For -5 that is 4 + 1 = 5.
  const std::uint64_t magnitude =
      minor < 0 ? static_cast<std::uint64_t>(-(minor + 1)) + 1 : static_cast<std::uint64_t>(minor);
  const std::uint64_t fraction = magnitude % 100;
  std::string number = grouped(magnitude / 100);
  if (fraction != 0) {
    number += '.';
    number += static_cast<char>('0' + fraction / 10);
    number += static_cast<char>('0' + fraction % 10);
  }
  const char* symbol = code == "GBP" ? "\u00a3" : code == "USD" ? "$" : code == "EUR" ? "\u20ac" : code == "JPY" ? "\u00a5" : nullptr;
  // The sign is read after the yen rounding, so -40 JPY prints as ¥0 without a minus.
  std::string sign = minor < 0 ? "-" : "";
  if (symbol != nullptr) return sign + symbol + number;
  return sign + code + " " + number;
}

// Minutes are not split into hours: 3725 seconds give 62:05, and -65 give -1:05.
std::string duration_text(std::int64_t seconds) {
  const std::uint64_t magnitude =
      seconds < 0 ? static_cast<std::uint64_t>(-(seconds + 1)) + 1 : static_cast<std::uint64_t>(seconds);
  std::string out = seconds < 0 ? "-" : "";
  out += std::to_string(magnitude / 60);
  out += ':';
  const auto rest = magnitude % 60;
  out += static_cast<char>('0' + rest / 10);
  out += static_cast<char>('0' + rest % 10);
  return out;
}

}  // namespace

std::string ranking_status_sentence(const kernel::OrderStatus& status) {
  using Kind = kernel::OrderStatus::Kind;
  switch (status.kind) {
    case Kind::TotalOrder:
      return "Every candidate has a definite position.";
    case Kind::PartialOrder:
      return "Some positions are still unresolved, so this is a partial ranking rather than a full order.";
    case Kind::TopKResolved:
      return "The top " + std::to_string(status.k) + " are settled as a set. Nothing below them is ordered.";
    case Kind::BestOnlyResolved:
      return "The winner is settled. Nothing below it is ordered.";
    case Kind::Cyclic:
      return "Direct preferences contradict each other, so this is not reported as an order.";
    case Kind::InsufficientInformation:
      break;
  }
  // Also the answer for a status kind outside the enum.
  return "No preferences have been recorded, so there is no ranking yet.";
}

std::string report_value_text(const records::AttrValue& value) {
  using V = records::AttrValue;
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, V::Number>) {
          return number_text(v.value);
        } else if constexpr (std::is_same_v<T, V::Currency>) {
          return currency_text(v.minor_units, v.code);
        } else if constexpr (std::is_same_v<T, V::Duration>) {
          return duration_text(v.seconds);
        } else if constexpr (std::is_same_v<T, V::Boolean>) {
          return v.value ? "Yes" : "No";
        } else if constexpr (std::is_same_v<T, V::Rating>) {
          return std::to_string(v.value) + "/" + std::to_string(v.out_of);
        } else {
          // Takes every alternative not named above, so a new one must have a value member that
          // converts to a string, or needs its own branch.
          return v.value;
        }
      },
      value.value);
}

// The source's own words win over the typed value, so the cell shows what the reader would find
// there. A blank quote falls back to the text around it, and if that is blank too, to the typed
// value.
std::string report_cell_value(const records::AttributeValue& value) {
  if (value.user_override) return report_value_text(*value.user_override);
  if (!value.provenance) return report_value_text(value.value);
  const auto& span = value.provenance->span;
  std::string_view quote = unicode::trim(span.quote);
  if (!quote.empty()) return std::string(quote);
  const std::string around = span.before + span.after;
  std::string_view trimmed = unicode::trim(around);
  // trimmed is a view into the local around, so it has to be copied before returning.
  if (!trimmed.empty()) return std::string(trimmed);
  return report_value_text(value.value);
}

// weight_kg becomes Weight kg. Only the first character is raised, and upper returns a string
// because one character can map to several, as ß does to SS.
std::string fact_label(std::string_view key) {
  auto chars = unicode::decode(key);
  std::string out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i] == U'-' || chars[i] == U'_' ? U' ' : chars[i];
    if (i == 0) {
      out += unicode::upper(c);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::vector<CitationEntry> citation_list(const std::vector<const store::Candidate*>& members) {
  std::vector<CitationEntry> entries;
  for (const store::Candidate* candidate : members) {
    for (const auto& [key, value] : candidate->attributes) {
      // An overridden fact gets no citation, since its passage supports the replaced value.
      if (value.user_override || !value.provenance) continue;
      const auto& span = value.provenance->span;
      if (unicode::trim(span.quote).empty() && unicode::trim(span.before).empty() &&
          unicode::trim(span.after).empty()) {
        continue;
      }
      // The number comes from the entries kept so far, so skipped facts leave no gaps in S1, S2,
      // S3. Order follows members, then each candidate's attributes.
      entries.push_back({"S" + std::to_string(entries.size() + 1), candidate, &key, &value});
    }
  }
  return entries;
}

CitationMarks::CitationMarks(const std::vector<CitationEntry>& citations) {
  // The map stores the address of each entry's mark, so the citation vector must not be destroyed,
  // resized or reordered while the marks are in use.
  for (const auto& entry : citations) marks_.emplace(std::pair{std::string_view(entry.candidate->id), std::string_view(*entry.key)}, &entry.mark);
}

const std::string* CitationMarks::find(std::string_view candidate_id, std::string_view key) const {
  auto found = marks_.find(std::pair{candidate_id, key});
  return found != marks_.end() ? found->second : nullptr;
}

std::optional<std::string> read_from_cell(const CitationMarks& marks, std::string_view candidate_id,
                                          std::string_view key, const records::AttributeValue& value) {
  std::optional<std::string> base;
  // The override hides only the source text. The mark is looked up regardless, but citation_list
  // makes none for overridden facts.
  if (!value.user_override) {
    if (value.provenance) {
      base = citation_source_text(*value.provenance, value.source_ref);
    } else if (value.source_ref) {
      base = *value.source_ref;
    }
  }
  const std::string* mark = marks.find(candidate_id, key);
  // With both parts the cell reads as source, middle dot, mark; with one it is that part alone,
  // and with neither the result is empty.
  if (base && mark != nullptr) return *base + " \u00b7 " + *mark;
  if (base) return base;
  if (mark != nullptr) return *mark;
  return std::nullopt;
}

PassageParts passage_parts(const records::Provenance& provenance) {
  const auto& span = provenance.span;
  PassageParts parts{span.before, span.quote, span.after};
  auto name = final_name(provenance.document);
  if (!name) return parts;
  auto extension = name_extension(*name);
  if (!extension) return parts;
  const std::string lowered = ascii_lower(*extension);
  // In these formats a line is usually a record, so the context is cut to the quote's own lines;
  // other documents keep all of it.
  if (lowered != "csv" && lowered != "tsv" && lowered != "json") return parts;
  // Keeps what follows the last line break before the quote and what precedes the first one after
  // it. A before of "a,1\nb," becomes "b,", and an after of ",x\nc,3" becomes ",x". The quote
  // itself is never cut.
  const auto last = parts.before.find_last_of("\r\n");
  if (last != std::string_view::npos) parts.before = parts.before.substr(last + 1);
  const auto first = parts.after.find_first_of("\r\n");
  if (first != std::string_view::npos) parts.after = parts.after.substr(0, first);
  return parts;
}

namespace {

bool is_ascii(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The White_Space characters below U+0080.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// ASCII text, the usual name or passage, takes a byte path to the same result.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending = false;
  if (is_ascii(text)) {
    out.reserve(text.size());
    for (char c : text) {
      if (is_ascii_space(c)) {
        // A space is only owed here and is written before the next visible character. Leading
        // whitespace owes none and trailing whitespace is never paid, so "  a \t b " gives "a b".
        pending = !out.empty();
        continue;
      }
      if (pending) out += ' ';
      pending = false;
      out += c;
    }
    return out;
  }
  // Must keep the same rules as the byte loop. This path also folds spaces such as U+00A0, and
  // ill-formed bytes come out as U+FFFD.
  for (char32_t c : unicode::decode(text)) {
    if (unicode::is_white_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    append_utf8(out, c);
  }
  return out;
}

// Unlike collapse_whitespace, a run at either end leaves one space: "  a \t b " gives " a b ".
std::string squeeze_whitespace(std::string_view text) {
  std::string out;
  bool in_run = false;
  if (is_ascii(text)) {
    out.reserve(text.size());
    for (char c : text) {
      if (is_ascii_space(c)) {
        if (!in_run) out += ' ';
        in_run = true;
        continue;
      }
      in_run = false;
      out += c;
    }
    return out;
  }
  for (char32_t c : unicode::decode(text)) {
    if (unicode::is_white_space(c)) {
      if (!in_run) out += ' ';
      in_run = true;
      continue;
    }
    in_run = false;
    append_utf8(out, c);
  }
  return out;
}

// Drops everything but letters and numbers and lowers the rest, so Trip_01 and "trip 01" both give
// trip01.
std::string match_key(std::string_view text) {
  std::string out;
  for (char32_t c : unicode::decode(text)) {
    if (unicode::is_alphanumeric(c)) out += unicode::lower(c);
  }
  return out;
}

// Shortens a path to the part starting at the name that matches the title. With names photos,
// trip_01, a.jpg and the title "Trip 01" the result is trip_01/a.jpg; with no match it is just
// a.jpg.
std::string member_file_path(std::string_view title, std::string_view path) {
  std::vector<std::string> names;
  for (auto& name : path_names(path)) {
    if (is_valid_utf8(name)) names.push_back(std::move(name));
  }
  // With no valid UTF-8 name to show, the path is returned as it came.
  if (names.empty()) return std::string(path);
  const std::string wanted = match_key(title);
  // Counts down from the last name, so the deepest match wins; testing before the decrement keeps
  // the unsigned index from wrapping. Extensions are part of the key, so the title a does not
  // match a.jpg.
  for (std::size_t i = names.size(); i-- > 0;) {
    if (match_key(names[i]) == wanted) {
      std::string out;
      for (std::size_t j = i; j < names.size(); ++j) {
        if (j > i) out += '/';
        out += names[j];
      }
      return out;
    }
  }
  return names.back();
}

const char* media_kind_word(records::MediaKind kind) {
  switch (kind) {
    case records::MediaKind::Image:
      return "image";
    case records::MediaKind::Audio:
      return "audio";
    case records::MediaKind::Video:
      return "video";
    case records::MediaKind::Text:
      return "text";
    case records::MediaKind::Document:
      return "document";
    case records::MediaKind::Other:
      break;
  }
  return "file";
}

// Every status other than Inbox reads as Considering.
const char* stage_word(records::Status status) { return status == records::Status::Inbox ? "Inbox" : "Considering"; }

std::string side_placement_text(std::uint64_t sides_recorded, std::uint64_t decided, std::uint64_t left_wins) {
  if (sides_recorded == 0) {
    return "No comparison recorded which side each candidate was shown on, so this record says nothing about "
           "screen-side bias.";
  }
  std::string out = sides_recorded == 1 ? std::string("Side placement was randomised for the comparison shown.")
                                        : "Side placement was randomised for the " + std::to_string(sides_recorded) +
                                              " comparisons shown.";
  // Under 20 decided comparisons the left-side count is left out altogether.
  if (decided >= 20) {
    out += " Of the " + std::to_string(decided) + " that produced a winner, the candidate on the left won " +
           std::to_string(left_wins) + ".";
    // Tests for a left share of at most 30% or at least 70% in whole numbers, without rounding.
    // With 20 decided, 6 or fewer and 14 or more add the sentence, while 7 to 13 do not.
    if (10 * left_wins <= 3 * decided || 10 * left_wins >= 7 * decided) {
      out += " That is further from an even split than a randomised layout would usually produce, worth weighing "
             "against how close those comparisons were.";
    }
  }
  return out;
}

}  // namespace kestrabel::exporting
