#pragma once

// Where a cited value or passage was read: the citation text and the
// location object, shared by the evidence record and the exports.

#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/records/provenance.hpp"

namespace kestrabel::oplog {

// The text after the last "/" or "\"; the whole text without one.
std::string file_name_of(std::string_view path);
// The last component of a path (both separators, trailing ones ignored);
// the whole text when there is none or it is empty.
std::string document_name_of(std::string_view path);

// The pieces (document or source name, sheet, page, OCR region, confidence)
// joined by " · "; empty when there is none.
std::string citation_source_text(const records::Provenance& provenance,
                                 const std::optional<std::string>& source_ref);

// {"confidence","document","page","rect","sheet","source_ref"}; the rect as
// {"coordinate_space":"normalized_page","height","width","x","y"}.
json::Value citation_location_json(const records::Provenance& provenance,
                                   const std::optional<std::string>& source_ref);

}  // namespace kestrabel::oplog
