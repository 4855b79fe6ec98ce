#pragma once

// The field tables of the two small records that loci and provenance write
// flat beside their own members.

#include "kestrabel/records/region.hpp"

namespace kestrabel::records {

const json::RecordForm<FocalRegion>& focal_region_form();
const json::RecordForm<TextSpan>& text_span_form();

}  // namespace kestrabel::records
