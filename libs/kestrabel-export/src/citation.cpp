/*
 * Turns a provenance and an optional source reference into either one line of readable text or a
 * JSON object. Both forms shorten paths the same way, with file_name_of for the source reference
 * and document_name_of for the document. They differ over numbers: the text clamps the rectangle's
 * fractions through percentage_text, while the JSON keeps finite floats unclamped and gives an
 * empty value for the others.
 */
#include "kestrabel/export/citation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrabel/export/path_parts.hpp"
#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::exporting {

namespace {

json::Value optional_float(float value) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(value)) return json::Value();
  return json::Value(static_cast<double>(value));
}

}  // namespace

std::string percentage_text(float fraction, int decimals) {
  float value = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
  value *= 100.0f;
  // printf rounds the exact binary value, so an exact tie goes to the even digit.
  char buffer[32];
  // With 0 decimals, 0.125 becomes exactly 12.5 and prints "12", while 0.375 becomes 37.5 and
  // prints "38".
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
  return buffer;
}

std::string file_name_of(std::string_view path) {
  const auto at = path.find_last_of("/\\");
  if (at == std::string_view::npos) return std::string(path);
  return std::string(path.substr(at + 1));
}

std::string document_name_of(std::string_view path) {
  // A trailing separator is where this differs from file_name_of: "a/b/" gives "b" here and an
  // empty text there.
  auto name = final_name(path);
  if (!name || name->empty() || !is_valid_utf8(*name)) return std::string(path);
  return *name;
}

std::string citation_source_text(const records::Provenance& provenance,
                                 const std::optional<std::string>& source_ref) {
  std::vector<std::string> pieces;
  if (source_ref) {
    pieces.push_back(file_name_of(*source_ref));
  } else if (!provenance.document.empty()) {
    pieces.push_back(document_name_of(provenance.document));
  }
  if (provenance.sheet) {
    // A sheet name found anywhere in the file name adds no piece: "Costs.csv" with sheet "Costs"
    // stays "Costs.csv". The comparison is case-sensitive.
    const bool named = std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
      return piece.find(*provenance.sheet) != std::string::npos;
    });
    if (!named) pieces.push_back("sheet " + *provenance.sheet);
  }
  if (provenance.page) pieces.push_back("page " + std::to_string(*provenance.page));
  if (provenance.rect) {
    const auto& r = *provenance.rect;
    pieces.push_back("OCR region x=" + percentage_text(r.x, 1) + "%, y=" + percentage_text(r.y, 1) +
                     "%, width=" + percentage_text(r.width, 1) + "%, height=" + percentage_text(r.height, 1) + "%");
  }
  // percentage_text would turn a confidence that is not finite into "0% sure", so the piece is
  // dropped instead.
  if (provenance.confidence && std::isfinite(*provenance.confidence)) {
    pieces.push_back("read off the page, " + percentage_text(*provenance.confidence, 0) + "% sure");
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
  // The text names the document only when there is no source reference; here both are kept, each
  // under its own key.
  return json::Object{
      {"confidence", provenance.confidence ? optional_float(*provenance.confidence) : json::Value()},
      {"document", json::Value(document_name_of(provenance.document))},
      {"page", provenance.page ? json::Value(*provenance.page) : json::Value()},
      {"rect", std::move(rect)},
      {"sheet", provenance.sheet ? json::Value(*provenance.sheet) : json::Value()},
      {"source_ref", source_ref ? json::Value(file_name_of(*source_ref)) : json::Value()},
  };
}

}  // namespace kestrabel::exporting
