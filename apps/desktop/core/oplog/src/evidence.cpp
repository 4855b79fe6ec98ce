/*
 * Collects, for two candidates, the places their values and passages were read from, and wraps
 * both sides in one JSON value with a schema name. Each side comes from one load of its candidate:
 * attributes first, then text blocks, keeping those with provenance. A caller can ask for both
 * sides at once, or build them one by one and join them afterwards; the result has the same shape.
 * A failed load ends the call with its error.
 */
#include "kestrabel/oplog/evidence.hpp"

#include <string>
#include <utility>

#include "kestrabel/export/citation.hpp"
#include "kestrabel/store/candidates.hpp"

namespace kestrabel::oplog {

namespace {

using exporting::citation_location_json;
using exporting::citation_source_text;

// The same source text goes into the structured location and the readable locator, so the two
// describe one place.
json::Value evidence_item(std::string field, const records::Provenance& provenance,
                          const std::optional<std::string>& source_text) {
  return json::Object{
      {"evidence", citation_location_json(provenance, source_text)},
      {"field", json::Value(std::move(field))},
      {"locator", json::Value(citation_source_text(provenance, source_text))},
  };
}

StoreResult<json::Value> side_object(Connection& connection, std::string_view candidate_id, std::string_view side) {
  KESTRABEL_TRY(auto candidate, store::load_candidate(connection, candidate_id));
  json::Array items;
  for (const auto& [key, value] : candidate.attributes) {
    // An overridden value is left out even if it still carries the provenance of an earlier
    // reading.
    if (value.user_override || !value.provenance) continue;
    items.push_back(evidence_item(key, *value.provenance, value.source_ref));
  }
  for (std::size_t i = 0; i < candidate.blocks.size(); ++i) {
    const auto& block = candidate.blocks[i].block;
    if (!block.provenance) continue;
    std::string source = block.document + ":" + std::to_string(block.line_start);
    if (block.line_end != block.line_start) source += "-" + std::to_string(block.line_end);
    // The index is the block's position in the candidate, not in this list. If block 0 has no
    // provenance, the first passage listed is "source_text[1]".
    items.push_back(evidence_item("source_text[" + std::to_string(i) + "]", *block.provenance, source));
  }
  return json::Value(json::Object{
      {"candidate_id", json::Value(candidate.id)},
      {"candidate_title", json::Value(candidate.title)},
      {"evidence", json::Value(std::move(items))},
      {"side", json::Value(std::string(side))},
  });
}

}  // namespace

StoreResult<json::Value> history_evidence(Connection& connection, std::string_view left_id,
                                          std::string_view right_id) {
  // Left is loaded first, so its error is the one returned when both sides would fail.
  KESTRABEL_TRY(auto left, side_object(connection, left_id, "left"));
  KESTRABEL_TRY(auto right, side_object(connection, right_id, "right"));
  return history_evidence_of(std::move(left), std::move(right));
}

StoreResult<json::Value> history_evidence_side(Connection& connection, std::string_view candidate_id,
                                               std::string_view side) {
  return side_object(connection, candidate_id, side);
}

// The array keeps left before right. Each side also carries its own "side" text, which is not
// checked against its position here.
json::Value history_evidence_of(json::Value left, json::Value right) {
  // Built in written order; the writer orders the members of a free value by
  // name in any case.
  return json::Value(json::Object{
      {"candidates", json::Value(json::Array{std::move(left), std::move(right)})},
      {"schema", json::Value(kHistoryEvidenceSchema)},
  });
}

}  // namespace kestrabel::oplog
