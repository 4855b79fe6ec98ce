#pragma once

// Where a cited value or passage was read: the names of files for display,
// the citation text and the location object. The one copy, shared by the
// reports, the decision CSV and the operation log's evidence record.

#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/records/provenance.hpp"

namespace kestrabel::exporting {

// The text after the last "/" or "\"; the whole text without one; empty
// when the path ends in a separator.
std::string file_name_of(std::string_view path);
// The final component of the path (both separators, trailing ones ignored,
// ".." has none); the whole text when there is none or it is empty.
std::string document_name_of(std::string_view path);

// The pieces (document or source name, sheet, page, OCR region, confidence)
// joined by " · "; empty when there is none.
std::string citation_source_text(const records::Provenance& provenance,
                                 const std::optional<std::string>& source_ref);

// A fraction as a percentage with `decimals` digits: not finite counts as
// 0, clamped to [0, 1], times 100 at 32 bits, ties to the even digit.
std::string percentage_text(float fraction, int decimals);

// {"confidence","document","page","rect","sheet","source_ref"}; the rect as
// {"coordinate_space":"normalized_page","height","width","x","y"}.
json::Value citation_location_json(const records::Provenance& provenance,
                                   const std::optional<std::string>& source_ref);

}  // namespace kestrabel::exporting
