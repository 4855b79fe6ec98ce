/*
 * Turns the place a value was read from into two forms: a one-line sentence for people and a JSON
 * object for programs. Both start from a provenance record and an optional source reference, and
 * both cut paths down to their last name through the same two helpers. They treat numbers
 * differently: the sentence clamps and rounds fractions to percentages, while the JSON keeps them
 * as they are and leaves out the ones that are not finite. The functions share no state and can be
 * called in any order.
 */
#include "kestrabel/oplog/citation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrabel::oplog {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A fraction as a percentage with `decimals` digits: not finite counts as 0,
// clamped to [0, 1], times 100 at 32 bits; an exact tie goes to the even
// digit (printf's rounding of the exact binary value).
std::string percentage(float fraction, int decimals) {
  float value = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
  value *= 100.0f;
  char buffer[32];
  // With no decimals 0.125 becomes exactly 12.5 and prints as "12", while 0.375 becomes 37.5 and
  // prints as "38". The clamp keeps the text at "100.0" or shorter for the digits used here, so
  // the buffer is large enough.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
  return buffer;
}

// NaN and infinity have no JSON spelling, so they become an empty value instead of a number.
json::Value optional_float(float value) {
  if (!std::isfinite(value)) return json::Value();
  return json::Value(static_cast<double>(value));
}

}  // namespace

// Both kinds of slash count on every platform, so a path written on another system is cut too. A
// path that ends in a slash gives an empty name.
std::string file_name_of(std::string_view path) {
  const auto at = path.find_last_of("/\\");
  if (at == std::string_view::npos) return std::string(path);
  return std::string(path.substr(at + 1));
}

// Trailing separators and "." parts are peeled off until neither is left: "C:\cases\lease\.\"
// becomes "C:\cases\lease\.", then "C:\cases\lease", and gives "lease".
std::string document_name_of(std::string_view path) {
  std::string_view rest = path;
  while (true) {
    while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
    // A trailing "." names the folder it stands in.
    if (rest.size() >= 2 && rest.back() == '.' && is_separator(rest[rest.size() - 2])) {
      rest.remove_suffix(1);
      continue;
    }
    break;
  }
  const auto at = rest.find_last_of("/\\");
  std::string_view last = at == std::string_view::npos ? rest : rest.substr(at + 1);
  // "C:\" has been trimmed to "C:" by now. That is a drive and not a document name, but only when
  // no separator stands before it.
  const bool drive = last.size() == 2 && last[1] == ':' && at == std::string_view::npos;
  // Falls back to the path as it was passed in, not the trimmed rest, so "/" stays "/" rather than
  // turning into an empty string.
  if (last.empty() || last == ".." || last == "." || drive) return std::string(path);
  return std::string(last);
}

std::string citation_source_text(const records::Provenance& provenance,
                                 const std::optional<std::string>& source_ref) {
  std::vector<std::string> pieces;
  // The source reference wins over the document, so only one of the two is named.
  if (source_ref) {
    pieces.push_back(file_name_of(*source_ref));
  } else if (!provenance.document.empty()) {
    pieces.push_back(document_name_of(provenance.document));
  }
  if (provenance.sheet) {
    // A sheet name already contained in the source piece is not repeated: "budget-Q3.xlsx" with
    // sheet "Q3" adds nothing. The match is on exact letters, anywhere in the piece.
    const bool named = std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
      return piece.find(*provenance.sheet) != std::string::npos;
    });
    if (!named) pieces.push_back("sheet " + *provenance.sheet);
  }
  if (provenance.page) pieces.push_back("page " + std::to_string(*provenance.page));
  if (provenance.rect) {
    const auto& r = *provenance.rect;
    pieces.push_back("OCR region x=" + percentage(r.x, 1) + "%, y=" + percentage(r.y, 1) + "%, width=" +
                     percentage(r.width, 1) + "%, height=" + percentage(r.height, 1) + "%");
  }
  // Without the finite check a NaN confidence would be printed as "0% sure", because percentage
  // turns it into 0.
  if (provenance.confidence && std::isfinite(*provenance.confidence)) {
    pieces.push_back("read off the page, " + percentage(*provenance.confidence, 0) + "% sure");
  }
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += " \u00b7 ";
    text += pieces[i];
  }
  return text;
}

json::Value citation_location_json(const records::Provenance& provenance,
                                   const std::optional<std::string>& source_ref) {
  // Stays an empty value when the provenance has no rectangle, so the key is still written below.
  json::Value rect;
  if (provenance.rect) {
    const auto& r = *provenance.rect;
    rect = json::Object{
        {"coordinate_space", json::Value("normalized_page")},
        {"height", optional_float(r.height)},
        {"width", optional_float(r.width)},
        {"x", optional_float(r.x)},
        {"y", optional_float(r.y)},
    };
  }
  // The same keys are present for any provenance, with an empty value where something is not
  // known. Unlike the sentence, this names both the document and the source reference when both
  // exist.
  return json::Object{
      {"confidence", provenance.confidence ? optional_float(*provenance.confidence) : json::Value()},
      {"document", json::Value(document_name_of(provenance.document))},
      {"page", provenance.page ? json::Value(*provenance.page) : json::Value()},
      {"rect", std::move(rect)},
      {"sheet", provenance.sheet ? json::Value(*provenance.sheet) : json::Value()},
      {"source_ref", source_ref ? json::Value(file_name_of(*source_ref)) : json::Value()},
  };
}

}  // namespace kestrabel::oplog
