#include "kestrabel/store/candidates.hpp"

#include "columns.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/store/attributes.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/enum_text.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::json {

namespace {
const EnumForm<store::Eligibility>& eligibility_form() {
  static const EnumForm<store::Eligibility> form{
      {"ELIGIBLE", store::Eligibility::Eligible},
      {"INELIGIBLE", store::Eligibility::Ineligible},
      {"UNKNOWN", store::Eligibility::Unknown},
  };
  return form;
}
}  // namespace

Read<store::Eligibility> Codec<store::Eligibility>::read(Source& src) { return read_enum(src, eligibility_form()); }

void Codec<store::Eligibility>::write(Writer& w, store::Eligibility value) {
  write_enum(w, eligibility_form(), value);
}

}  // namespace kestrabel::json

namespace kestrabel::store {

StoreResult<Status> parse_candidate_status(std::string_view text) { return parse_enum_text<Status>(text); }
StoreResult<Eligibility> parse_eligibility(std::string_view text) { return parse_enum_text<Eligibility>(text); }
StoreResult<PlacedBy> parse_placed_by(std::string_view text) { return parse_enum_text<PlacedBy>(text); }
std::string status_to_sql(Status status) { return write_enum_text(status); }

StoreResult<Candidate> load_candidate(Connection& connection, std::string_view candidate_id) {
  Candidate candidate;
  {
    KESTRABEL_TRY(auto statement,
                  connection.prepare("SELECT id, title, subtitle, notes, status, eligibility, variant_group,"
                                     " created_at, updated_at, content, archived FROM candidates WHERE id = ?1"));
    KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return fail(StoreError::not_found("candidate " + std::string(candidate_id)));
    // The order in which columns are taken decides which fault is reported.
    KESTRABEL_TRY(std::string status, statement.text(4));
    KESTRABEL_TRY(std::string eligibility, statement.text(5));
    KESTRABEL_TRY(candidate.id, statement.text(0));
    KESTRABEL_TRY(candidate.title, statement.text(1));
    KESTRABEL_TRY(candidate.subtitle, statement.optional_text(2));
    KESTRABEL_TRY(candidate.notes, statement.text(3));
    KESTRABEL_TRY(candidate.content, statement.optional_text(9));
    KESTRABEL_TRY(candidate.status, parse_candidate_status(status));
    KESTRABEL_TRY(candidate.archived, statement.flag(10));
    KESTRABEL_TRY(candidate.eligibility, parse_eligibility(eligibility));
    KESTRABEL_TRY(candidate.variant_group, statement.optional_text(6));
    KESTRABEL_TRY(candidate.created_at, statement.integer(7));
    KESTRABEL_TRY(candidate.updated_at, statement.integer(8));
  }
  {
    KESTRABEL_TRY(auto statement,
                  connection.prepare("SELECT tag FROM candidate_tags WHERE candidate_id = ?1 ORDER BY tag"));
    KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
    while (true) {
      KESTRABEL_TRY(bool more, statement.step());
      if (!more) break;
      KESTRABEL_TRY(std::string tag, statement.text(0));
      candidate.tags.push_back(std::move(tag));
    }
  }
  KESTRABEL_TRY(candidate.attributes, load_attribute_values(connection, candidate_id));
  KESTRABEL_TRY(candidate.media, load_media_items(connection, candidate_id));
  KESTRABEL_TRY(candidate.blocks, load_held_blocks(connection, candidate_id));
  return candidate;
}

StoreResult<std::vector<Candidate>> load_candidates(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(std::vector<std::string> ids, load_candidate_ids(connection, decision_id));
  std::vector<Candidate> candidates;
  candidates.reserve(ids.size());
  for (const std::string& id : ids) {
    KESTRABEL_TRY(Candidate candidate, load_candidate(connection, id));
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

StoreResult<std::vector<MediaItem>> load_media_items(Connection& connection, std::string_view candidate_id) {
  struct Raw {
    std::string id, path;
    std::optional<std::string> checksum;
    std::string kind, role;
    std::optional<std::string> focal_json;
    std::int64_t missing = 0;
  };
  std::vector<Raw> raws;
  {
    KESTRABEL_TRY(auto statement, connection.prepare("SELECT id, path, checksum, kind, role, focal_json, missing"
                                                     " FROM media_items WHERE candidate_id = ?1 ORDER BY position"));
    KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
    while (true) {
      KESTRABEL_TRY(bool more, statement.step());
      if (!more) break;
      Raw raw;
      KESTRABEL_TRY(raw.id, statement.text(0));
      KESTRABEL_TRY(raw.path, statement.text(1));
      KESTRABEL_TRY(raw.checksum, statement.optional_text(2));
      KESTRABEL_TRY(raw.kind, statement.text(3));
      KESTRABEL_TRY(raw.role, statement.text(4));
      KESTRABEL_TRY(raw.focal_json, statement.optional_text(5));
      KESTRABEL_TRY(raw.missing, statement.integer(6));
      raws.push_back(std::move(raw));
    }
  }
  std::vector<MediaItem> items;
  items.reserve(raws.size());
  for (Raw& raw : raws) {
    MediaItem item;
    KESTRABEL_TRY(item.kind, parse_enum_text<MediaKind>(raw.kind));
    KESTRABEL_TRY(item.role, parse_enum_text<MediaRole>(raw.role));
    if (raw.focal_json) {
      KESTRABEL_TRY(FocalRegion focal, detail::read_json_column<FocalRegion>(*raw.focal_json));
      item.focal_region = focal;
    }
    item.id = std::move(raw.id);
    item.path = std::move(raw.path);
    item.checksum = std::move(raw.checksum);
    item.missing = raw.missing != 0;
    items.push_back(std::move(item));
  }
  return items;
}

StoreResult<std::vector<HeldBlock>> load_held_blocks(Connection& connection, std::string_view candidate_id) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT b.id, b.document, b.position, b.line_start, b.line_end, b.text,"
                                   " b.provenance_json, o.placed_by"
                                   " FROM block_owners o JOIN document_blocks b ON b.id = o.block_id"
                                   " WHERE o.candidate_id = ?1 ORDER BY b.document, b.position"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
  std::vector<StoreResult<HeldBlock>> outcomes;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) break;
    KESTRABEL_TRY(StoreResult<SourceBlock> block, read_source_block_row(statement));
    if (!block.ok()) {
      outcomes.push_back(fail(std::move(block).error()));
      continue;
    }
    auto placed_by_text = statement.text(7);
    if (!placed_by_text.ok()) {
      outcomes.push_back(fail(StoreError(std::move(placed_by_text).error())));
      continue;
    }
    auto placed_by = parse_placed_by(*placed_by_text);
    if (!placed_by.ok()) {
      outcomes.push_back(fail(std::move(placed_by).error()));
      continue;
    }
    outcomes.push_back(HeldBlock{std::move(block).value(), *placed_by});
  }
  std::vector<HeldBlock> blocks;
  blocks.reserve(outcomes.size());
  for (auto& outcome : outcomes) {
    if (!outcome.ok()) return fail(std::move(outcome).error());
    blocks.push_back(std::move(outcome).value());
  }
  return blocks;
}

StoreResult<void> update_candidate_archived(Connection& connection, std::string_view candidate_id, bool archived) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("UPDATE candidates SET archived = ?2, updated_at = ?3 WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id, std::int64_t{archived ? 1 : 0}, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

StoreResult<void> update_candidate_text(Connection& connection, std::string_view candidate_id,
                                        std::string_view title, const std::optional<std::string>& subtitle,
                                        std::string_view notes, const std::optional<std::string>& content) {
  KESTRABEL_TRY(auto statement, connection.prepare("UPDATE candidates SET title = ?2, subtitle = ?3, notes = ?4,"
                                                   " content = ?5, updated_at = ?6 WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id, title, subtitle, notes, content, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  if (connection.changes() == 0) return fail(StoreError::not_found("candidate " + std::string(candidate_id)));
  return {};
}

StoreResult<void> delete_candidate(Connection& connection, std::string_view candidate_id) {
  KESTRABEL_TRY(std::int64_t count, count_candidate_events(connection, candidate_id));
  if (count > 0) {
    return fail(StoreError::refused(std::string(candidate_id) + " appears in " + std::to_string(count) +
                                    " recorded comparison(s); archive it instead"));
  }
  static constexpr const char* kDeletes[] = {
      "DELETE FROM annotations WHERE candidate_id = ?1 OR pair_left = ?1 OR pair_right = ?1",
      "DELETE FROM pending_opens WHERE candidate_id = ?1",
      "DELETE FROM candidates WHERE id = ?1",
  };
  for (const char* sql : kDeletes) {
    KESTRABEL_TRY(auto statement, connection.prepare(sql));
    KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
    KESTRABEL_TRY_VOID(statement.run());
  }
  return {};
}

std::string new_decision_id() { return new_id("dec-"); }
std::string new_candidate_id() { return new_id("cand-"); }

}  // namespace kestrabel::store
