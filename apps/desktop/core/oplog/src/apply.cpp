#include "kestrabel/oplog/apply.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/foundation/made_ahead.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/store/annotations.hpp"
#include "kestrabel/store/attributes.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/enum_text.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/graph_memo.hpp"
#include "kestrabel/store/money.hpp"
#include "sql.hpp"

namespace kestrabel::oplog {

namespace {

using C = Command;
using records::BlockPlacement;
using store::StoreError;

// From this many new candidates on, an import's attribute texts are written
// ahead, at most kWrittenAhead candidates' at a time.
constexpr std::size_t kWrittenAheadFrom = 256;
constexpr std::size_t kWrittenAhead = 256;

// Candidate ids in order of first appearance, each once; an import touches
// thousands, so membership is a hash lookup rather than a walk of the list.
class TouchedIds {
 public:
  void add(const std::string& id) {
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
  std::unordered_set<std::string> seen_;
};

// One statement on the decision's row; no row is NotFound "decision {id}".
template <class... Args>
StoreResult<void> update_decision(Connection& connection, std::string_view decision_id, std::string_view text,
                                  const Args&... args) {
  KESTRABEL_TRY(auto changed, sql::execute(connection, text, decision_id, args...));
  if (changed == 0) return fail(StoreError::not_found("decision " + std::string(decision_id)));
  return {};
}

StoreError removal_refusal(const std::string& candidate_id, std::int64_t count) {
  return StoreError::refused(candidate_id + " appears in " + std::to_string(count) +
                             " recorded comparison(s); archive it instead");
}

// Refuses before anything is deleted when any listed candidate is named by a
// recorded answer, then deletes them all in list order.
StoreResult<void> remove_all(Connection& connection, const std::vector<std::string>& candidates) {
  for (const auto& id : candidates) {
    KESTRABEL_TRY(auto count, store::count_candidate_events(connection, id));
    if (count > 0) return fail(removal_refusal(id, count));
  }
  for (const auto& id : candidates) KESTRABEL_TRY_VOID(store::delete_candidate(connection, id));
  return {};
}

// What the current graph already infers for the pair, if anything. A graph
// that does not build and a candidate outside it give none. `current`, when
// the caller holds it for the pair, is read instead of building the graph.
std::optional<records::Outcome> expectation(Connection& connection, std::string_view decision_id,
                                            const std::string& left, const std::string& right,
                                            const CurrentRelation* current) {
  std::optional<kernel::Relation> related;
  if (current != nullptr && current->left == left && current->right == right) {
    related = current->relation;
  } else {
    auto graph = store::shared_current_graph(connection, decision_id);
    if (!graph) return std::nullopt;
    auto found = kernel::relation(**graph, left, right);
    if (found.ok()) related = found.value();
  }
  if (!related) return std::nullopt;
  const auto& relation = *related;
  if (relation.kind != kernel::RelationKind::Inferred) return std::nullopt;
  switch (relation.word) {
    case kernel::RelationWord::Greater:
      return records::Outcome::preferred(left);
    case kernel::RelationWord::Less:
      return records::Outcome::preferred(right);
    case kernel::RelationWord::Equivalent:
      return records::Outcome::tie();
    default:
      return std::nullopt;
  }
}

StoreResult<void> record_preference(Connection& connection, std::string_view decision_id,
                                    const C::RecordPreference& op, const CurrentRelation* current) {
  // An answer already stored under this decision is being redone: only its
  // withdrawal is taken back. The lookup is scoped to the decision, so an id
  // of another decision's answer never reinstates that answer; its insert
  // below fails on the unique id instead.
  KESTRABEL_TRY(auto existing, sql::integer(connection,
                                            "SELECT COUNT(*) FROM preference_events WHERE id = ?1 AND decision_id = ?2",
                                            op.event, decision_id));
  if (existing > 0) return store::delete_retirement(connection, op.event);
  KESTRABEL_TRY_VOID(check_preference(op.left, op.right, op.outcome, op.source));
  auto expected = expectation(connection, decision_id, op.left, op.right, current);
  kernel::PreferenceEvent event{op.event, op.left, op.right, op.outcome, op.source, std::nullopt,
                                op.blind,  op.judged_by};
  return store::insert_preference_event(connection, decision_id, event, expected);
}

StoreResult<void> set_criterion(Connection& connection, std::string_view decision_id,
                                const std::optional<std::string>& criterion) {
  std::optional<std::string> value;
  if (criterion) {
    std::string_view trimmed = trim_white_space(*criterion);
    if (!trimmed.empty()) value = std::string(trimmed);
  }
  KESTRABEL_TRY(auto statement,
                connection.prepare("UPDATE decisions SET criterion_version = criterion_version + (criterion IS NOT ?2),"
                                   " criterion = ?2 WHERE id = ?1 RETURNING criterion, criterion_version"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id, value));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return fail(StoreError::not_found("decision " + std::string(decision_id)));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

StoreResult<void> set_status(Connection& connection, const C::SetStatus& op) {
  const std::int64_t now = now_millis();
  const std::string status = store::status_to_sql(op.status);
  KESTRABEL_TRY(auto changed, sql::execute(connection, "UPDATE candidates SET status = ?2, updated_at = ?3 WHERE id = ?1",
                                           op.candidate, status, now));
  if (changed == 0) return fail(StoreError::not_found("candidate " + op.candidate));
  KESTRABEL_TRY_VOID(sql::execute(connection,
                                  "INSERT OR REPLACE INTO status_history (candidate_id, status, changed_at)"
                                  " VALUES (?1, ?2, ?3)",
                                  op.candidate, status, now));
  return {};
}

StoreResult<void> override_attribute(Connection& connection, const C::OverrideAttribute& op) {
  KESTRABEL_TRY(auto value, store::serialize_attr_value(op.value));
  KESTRABEL_TRY(auto changed, sql::execute(connection,
                                           "UPDATE attribute_values SET override_json = ?3, review_state = 'CORRECTED',"
                                           " updated_at = ?4 WHERE candidate_id = ?1 AND key = ?2",
                                           op.candidate, op.key, value, now_millis()));
  if (changed == 0) return fail(StoreError::not_found("attribute " + op.key + " on " + op.candidate));
  return {};
}

StoreResult<void> set_requirements(Connection& connection, std::string_view decision_id,
                                   const std::vector<records::Requirement>& requirements) {
  KESTRABEL_TRY_VOID(store::load_decision_names(connection, decision_id));
  KESTRABEL_TRY_VOID(sql::execute(connection,
                                  "INSERT INTO decision_requirements (decision_id, requirements) VALUES (?1, ?2)"
                                  " ON CONFLICT (decision_id) DO UPDATE SET requirements = excluded.requirements",
                                  decision_id, json::to_json(requirements)));
  return {};
}

StoreResult<void> record_reading(Connection& connection, std::string_view decision_id, const C::RecordReading& op) {
  KESTRABEL_TRY_VOID(store::replace_document_blocks(connection, decision_id, op.document, op.blocks));
  return apply_placements(connection, op.placements);
}

StoreResult<void> forget_reading(Connection& connection, std::string_view decision_id, const std::string& document) {
  KESTRABEL_TRY(auto blocks, store::load_document_blocks(connection, decision_id, document));
  std::vector<std::string> touched;  // repeats kept
  for (const auto& owned : blocks) touched.insert(touched.end(), owned.owners.begin(), owned.owners.end());
  KESTRABEL_TRY(auto snapshot, snapshot_composed_contents(connection, touched));
  KESTRABEL_TRY_VOID(store::delete_document_blocks(connection, decision_id, document));
  return refresh_composed_contents(connection, snapshot);
}

// Inserts one media row as insertion does, checksum left NULL.
StoreResult<void> insert_media_row(Connection& connection, std::string_view candidate_id, const std::string& media_id,
                                   const std::string& path, records::MediaKind kind, records::MediaRole role) {
  KESTRABEL_TRY(auto position, sql::integer(connection,
                                            "SELECT COALESCE(MAX(position) + 1, 0) FROM media_items"
                                            " WHERE candidate_id = ?1",
                                            candidate_id));
  KESTRABEL_TRY_VOID(sql::execute(connection,
                                  "INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, focal_json,"
                                  " missing, position, created_at) VALUES (?1, ?2, ?3, NULL, ?4, ?5, NULL, 0, ?6, ?7)",
                                  media_id, candidate_id, path, store::write_enum_text(kind),
                                  store::write_enum_text(role), position, now_millis()));
  return {};
}

int kind_rank(records::MediaKind kind) {
  if (kind == records::MediaKind::Image) return 0;
  if (kind == records::MediaKind::Video) return 1;
  return 2;
}

StoreResult<void> add_interpreted(Connection& connection, std::string_view decision_id,
                                  const records::Interpreted& interpreted) {
  KESTRABEL_TRY_VOID(insert_candidate(connection, decision_id, interpreted.candidate,
                                      NewCandidate{interpreted.title, "", {}, std::nullopt, std::nullopt, std::nullopt}));
  KESTRABEL_TRY_VOID(store::update_candidate_text(connection, interpreted.candidate, interpreted.title, std::nullopt,
                                                  "", interpreted.content));
  std::vector<records::Attached> media = interpreted.media;
  std::stable_sort(media.begin(), media.end(),
                   [](const auto& a, const auto& b) { return kind_rank(a.kind) < kind_rank(b.kind); });
  for (std::size_t i = 0; i < media.size(); ++i) {
    const std::string id = "media-" + interpreted.candidate + "-" + std::to_string(i);
    KESTRABEL_TRY_VOID(insert_media_row(connection, interpreted.candidate, id, media[i].path, media[i].kind,
                                        i == 0 ? records::MediaRole::Primary : records::MediaRole::Detail));
  }
  for (const auto& extracted : interpreted.attributes) {
    records::AttributeValue value;
    value.value = store::parse_money(extracted.value);
    value.source = records::ValueSource::Extracted;
    value.source_ref = extracted.source_ref;
    value.provenance = extracted.provenance;
    value.review_state = extracted.proposed ? records::ReviewState::Unreviewed : records::ReviewState::Confirmed;
    KESTRABEL_TRY_VOID(store::upsert_attribute_value(connection, interpreted.candidate, extracted.key, value));
  }
  return {};
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// What an import knows of a placement from the reading it came with: whether
// its block is one of that reading's blocks, and the new candidate holding it
// when that reading's candidate is its only holder (kNone otherwise).
struct OwnPlacement {
  bool own_block = false;
  std::size_t holder = kNone;
};

// A document's blocks and placements, gathered from the candidates that read
// it; they stay where the command holds them.
struct GatheredReading {
  const std::string* document = nullptr;
  std::vector<const records::SourceBlock*> blocks;
  std::vector<const BlockPlacement*> placements;
  std::vector<OwnPlacement> own;  // beside placements
};

// An import's new candidates while its placements are applied. When each
// placement is held by its own reading's candidate alone (or by none), a new
// candidate holds no block until one of its own placements is applied and
// keeps the content it was written with until then: whether its content
// follows its blocks needs no query. They all exist, so a placement of one
// of them on a block its reading wrote needs no look-up either.
struct NewCandidates {
  const std::vector<records::Imported>& created;
  bool own_only = true;
  std::vector<char> placed;   // by place in created
  std::vector<char> touched;  // scratch of place_own, all 0 between calls
};

StoreResult<void> place_gathered(Connection& connection, std::span<const BlockPlacement* const> placements,
                                 bool unowned, std::span<const OwnPlacement> own, NewCandidates* news);

// The own facts of a new candidate's reading's placements; a holder other
// than the candidate itself makes none of the import's placements own_only.
void own_placements(const records::ImportedReading& reading, const std::string& candidate, std::size_t place,
                    NewCandidates& news, std::vector<OwnPlacement>& out) {
  // Readings have a few blocks; a long document's many are found by hash.
  constexpr std::size_t kScanned = 8;
  std::unordered_set<std::string_view> ids;
  if (reading.blocks.size() > kScanned) {
    for (const auto& block : reading.blocks) ids.insert(block.id);
  }
  for (const auto& placement : reading.placements) {
    OwnPlacement facts;
    if (reading.blocks.size() > kScanned) {
      facts.own_block = ids.contains(placement.block);
    } else {
      facts.own_block = std::any_of(reading.blocks.begin(), reading.blocks.end(),
                                    [&](const records::SourceBlock& block) { return block.id == placement.block; });
    }
    if (placement.held_by.size() == 1 && placement.held_by.front().candidate == candidate) {
      facts.holder = place;
    } else if (!placement.held_by.empty()) {
      news.own_only = false;
    }
    out.push_back(facts);
  }
}

// Whether the readings place every block once and none has an owner yet (a
// first import). Rereading a document only deletes owners, and each
// placement adds owners to its own block alone, so none of them then finds
// an owner to look up or delete.
StoreResult<bool> places_fresh_blocks(Connection& connection, const std::vector<GatheredReading>& gathered) {
  std::vector<std::string_view> blocks;
  std::unordered_set<std::string_view> seen;
  for (const auto& reading : gathered) {
    for (const BlockPlacement* placement : reading.placements) {
      if (!seen.insert(placement->block).second) return false;
      blocks.push_back(placement->block);
    }
  }
  if (blocks.empty()) return false;
  KESTRABEL_TRY(bool owned, store::any_block_owned(connection, blocks));
  return !owned;
}

// Whether the decision has no block of any gathered document yet (a first
// import). Each document is gathered once and a reading writes blocks of its
// own document alone, so none of the readings then finds a block to delete.
StoreResult<bool> reads_new_documents(Connection& connection, std::string_view decision_id,
                                      const std::vector<GatheredReading>& gathered) {
  if (gathered.empty()) return false;
  std::vector<std::string_view> documents;
  documents.reserve(gathered.size());
  for (const auto& reading : gathered) documents.push_back(*reading.document);
  KESTRABEL_TRY(bool read, store::any_document_read(connection, decision_id, documents));
  return !read;
}

StoreResult<std::int64_t> insert_candidate_row(Connection& connection, std::string_view decision_id,
                                               std::string_view candidate_id, const NewCandidate& candidate);
StoreResult<void> insert_first_status(Connection& connection, std::string_view candidate_id, std::int64_t at);
StoreResult<void> insert_first_statuses(Connection& connection, const std::vector<records::Imported>& created,
                                        const std::vector<std::int64_t>& at);
StoreResult<void> insert_imported_rows(Connection& connection, std::string_view decision_id,
                                       const std::vector<records::Imported>& created, std::vector<std::int64_t>& at);

StoreResult<void> import(Connection& connection, std::string_view decision_id, const C::Import& op) {
  std::vector<GatheredReading> gathered;  // by document, in order of first appearance
  std::unordered_map<std::string_view, std::size_t> gathered_at;  // document -> its place in gathered
  NewCandidates news{op.created, true, {}, {}};
  // The attributes' texts of many candidates are written on a thread of
  // their own while the rows go in.
  auto write_attributes = [&op](std::size_t i, std::vector<store::AttributeTexts>& texts) {
    const auto& attributes = op.created[i].attributes;
    if (texts.size() < attributes.size()) texts.resize(attributes.size());
    for (std::size_t k = 0; k < attributes.size(); ++k) texts[k].write(attributes[k].second);
  };
  std::optional<MadeAhead<std::vector<store::AttributeTexts>>> ahead;
  if (op.created.size() >= kWrittenAheadFrom) ahead.emplace(op.created.size(), kWrittenAhead, write_attributes);
  // The rows go in a table at a time, each table's in the command's order
  // (so every rowid is what a candidate at a time gives). A table's
  // random-key indexes then stay in the page cache while its append-only
  // pages pass through it, and what the cache pushes out to the log is not
  // changed again: a page changed after it was written out is written again,
  // and then the commit reads the log back from it to redo its checksums.
  std::vector<std::int64_t> created_at(op.created.size());
  KESTRABEL_TRY_VOID(insert_imported_rows(connection, decision_id, op.created, created_at));
  KESTRABEL_TRY_VOID(insert_first_statuses(connection, op.created, created_at));
  for (const records::Imported& created : op.created) {
    KESTRABEL_TRY_VOID(insert_media_items(connection, created.candidate, created.media));
  }
  std::vector<store::AttributeTexts> own;
  for (std::size_t i = 0; i < op.created.size(); ++i) {
    const records::Imported& created = op.created[i];
    if (!ahead) write_attributes(i, own);
    const std::vector<store::AttributeTexts>& texts = ahead ? ahead->take(i) : own;
    for (std::size_t k = 0; k < created.attributes.size(); ++k) {
      const auto& [key, value] = created.attributes[k];
      KESTRABEL_TRY_VOID(store::upsert_attribute_texts(connection, created.candidate, key, value, texts[k]));
    }
  }
  for (std::size_t i = 0; i < op.created.size(); ++i) {
    const records::Imported& created = op.created[i];
    for (const auto& reading : created.readings) {
      auto [at, fresh] = gathered_at.try_emplace(reading.document, gathered.size());
      if (fresh) gathered.push_back(GatheredReading{&reading.document, {}, {}, {}});
      GatheredReading& same = gathered[at->second];
      for (const auto& block : reading.blocks) same.blocks.push_back(&block);
      for (const auto& placement : reading.placements) same.placements.push_back(&placement);
      own_placements(reading, created.candidate, i, news, same.own);
    }
  }
  news.placed.assign(op.created.size(), 0);
  news.touched.assign(op.created.size(), 0);
  KESTRABEL_TRY(const bool unread, reads_new_documents(connection, decision_id, gathered));
  KESTRABEL_TRY(const bool fresh, places_fresh_blocks(connection, gathered));
  for (const auto& reading : gathered) {
    KESTRABEL_TRY_VOID(store::replace_gathered_document_blocks(connection, decision_id, *reading.document,
                                                               reading.blocks, unread));
    KESTRABEL_TRY_VOID(place_gathered(connection, reading.placements, fresh, reading.own, &news));
  }
  for (const auto& refreshed : op.refreshed) KESTRABEL_TRY_VOID(apply_refreshed(connection, decision_id, refreshed));
  return {};
}

StoreResult<void> unimport(Connection& connection, std::string_view decision_id, const C::Unimport& op) {
  for (const auto& id : op.removed) {
    KESTRABEL_TRY(auto count, store::count_candidate_events(connection, id));
    if (count > 0) return fail(removal_refusal(id, count));
  }
  for (const auto& document : op.readings) {
    KESTRABEL_TRY_VOID(sql::execute(connection, "DELETE FROM document_blocks WHERE decision_id = ?1 AND document = ?2",
                                    decision_id, document));
  }
  for (const auto& id : op.removed) KESTRABEL_TRY_VOID(store::delete_candidate(connection, id));
  for (const auto& restored : op.restored) KESTRABEL_TRY_VOID(apply_refreshed(connection, decision_id, restored));
  return {};
}

}  // namespace

namespace {

// The candidate's row and its tags; answers the time they were made at.
StoreResult<std::int64_t> insert_candidate_row(Connection& connection, std::string_view decision_id,
                                               std::string_view candidate_id, const NewCandidate& candidate) {
  const std::int64_t now = now_millis();
  KESTRABEL_TRY_VOID(sql::execute(connection,
                                  "INSERT INTO candidates (id, decision_id, title, subtitle, notes, status, eligibility,"
                                  " variant_group, created_at, updated_at, content)"
                                  " VALUES (?1, ?2, ?3, ?4, ?5, 'INBOX', 'UNKNOWN', ?6, ?7, ?7, ?8)",
                                  candidate_id, decision_id, candidate.title, candidate.subtitle, candidate.notes,
                                  candidate.variant_group, now, candidate.content));
  for (const auto& tag : candidate.tags) {
    KESTRABEL_TRY_VOID(sql::execute(connection, "INSERT OR IGNORE INTO candidate_tags (candidate_id, tag) VALUES (?1, ?2)",
                                    candidate_id, tag));
  }
  return now;
}

StoreResult<void> insert_first_status(Connection& connection, std::string_view candidate_id, std::int64_t at) {
  KESTRABEL_TRY_VOID(sql::execute(connection,
                                  "INSERT INTO status_history (candidate_id, status, changed_at) VALUES (?1, ?2, ?3)",
                                  candidate_id, "INBOX", at));
  return {};
}

// insert_first_status of each new candidate, in order, many to a statement.
// OR FAIL: a statement of many rows would otherwise keep a journal of its own
// to take back its earlier rows when a later one fails; a failed row fails
// the whole command, whose transaction is rolled back.
StoreResult<void> insert_first_statuses(Connection& connection, const std::vector<records::Imported>& created,
                                        const std::vector<std::int64_t>& at) {
  std::string text;
  std::size_t text_rows = 0;
  for (std::size_t from = 0; from < created.size(); from += store::kRowsPerStatement) {
    const std::size_t rows = std::min(store::kRowsPerStatement, created.size() - from);
    if (rows != text_rows) {
      text = store::many_rows_sql("INSERT OR FAIL INTO status_history (candidate_id, status, changed_at) VALUES ",
                                  "(?, 'INBOX', ?)", rows);
      text_rows = rows;
    }
    KESTRABEL_TRY(auto statement, connection.prepare(text));
    for (std::size_t k = 0; k < rows; ++k) {
      const int index = static_cast<int>(2 * k);
      KESTRABEL_TRY_VOID(statement.bind_in_place(index + 1, created[from + k].candidate));
      KESTRABEL_TRY_VOID(statement.bind(index + 2, at[from + k]));
    }
    KESTRABEL_TRY_VOID(statement.run());
  }
  return {};
}

// The rows of an import's new candidates, in order, as insert_candidate_row
// makes them (no notes, tags or variant group); `at` is given the time each
// was made at.
StoreResult<void> insert_imported_rows(Connection& connection, std::string_view decision_id,
                                       const std::vector<records::Imported>& created, std::vector<std::int64_t>& at) {
  for (std::size_t i = 0; i < created.size(); ++i) {
    KESTRABEL_TRY(auto statement,
                  connection.prepare("INSERT INTO candidates (id, decision_id, title, subtitle, notes, status,"
                                     " eligibility, variant_group, created_at, updated_at, content)"
                                     " VALUES (?1, ?2, ?3, ?4, '', 'INBOX', 'UNKNOWN', NULL, ?5, ?5, ?6)"));
    const records::Imported& c = created[i];
    const std::int64_t now = at[i] = now_millis();
    KESTRABEL_TRY_VOID(statement.bind_all_in_place(c.candidate, decision_id, c.title, c.subtitle, now, c.content));
    KESTRABEL_TRY_VOID(statement.run());
  }
  return {};
}

}  // namespace

StoreResult<std::string> insert_candidate(Connection& connection, std::string_view decision_id,
                                          std::string_view candidate_id, const NewCandidate& candidate) {
  KESTRABEL_TRY(const std::int64_t now, insert_candidate_row(connection, decision_id, candidate_id, candidate));
  KESTRABEL_TRY_VOID(insert_first_status(connection, candidate_id, now));
  return std::string(candidate_id);
}

StoreResult<std::string> composed_content(Connection& connection, std::string_view candidate_id) {
  // The held blocks as store::load_held_blocks orders them, their texts only:
  // an import composes thousands of contents twice, and the rest of each
  // block (its provenance above all) plays no part.
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT b.text FROM block_owners o"
                                                   " JOIN document_blocks b ON b.id = o.block_id"
                                                   " WHERE o.candidate_id = ?1 ORDER BY b.document, b.position"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
  std::string text;
  for (bool first = true;; first = false) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return text;
    KESTRABEL_TRY(std::string_view block, statement.text_view(0));
    if (!first) text += "\n\n";
    text += block;
  }
}

StoreResult<ContentSnapshot> snapshot_composed_contents(Connection& connection,
                                                        const std::vector<std::string>& candidate_ids) {
  ContentSnapshot snapshot;
  for (const auto& id : candidate_ids) {
    KESTRABEL_TRY(auto text, composed_content(connection, id));
    snapshot.emplace_back(id, std::move(text));
  }
  return snapshot;
}

StoreResult<void> refresh_composed_contents(Connection& connection, const ContentSnapshot& snapshot) {
  for (const auto& [id, before] : snapshot) {
    auto stored = sql::text_row(connection, "SELECT content FROM candidates WHERE id = ?1", id);
    if (!stored || !stored.value()) continue;  // removed by the change, or unreadable: left alone
    KESTRABEL_TRY(auto now_composed, composed_content(connection, id));
    const std::string current = stored.value()->value_or("");
    if ((is_blank(current) || current == before) && current != now_composed) {
      KESTRABEL_TRY_VOID(sql::execute(connection, "UPDATE candidates SET content = ?2, updated_at = ?3 WHERE id = ?1",
                                      id, now_composed, now_millis()));
    }
  }
  return {};
}

namespace {

// A touched candidate whose content follows its blocks: blank, or still what
// its blocks composed before the change.
struct Following {
  std::string id;
  std::string content;
};

// Whether the touched candidate's content follows its blocks; none when it
// does not, is gone or cannot be read. A candidate with content of its own
// that holds no block yet costs one query.
StoreResult<std::optional<Following>> following_content(Connection& connection, const std::string& id) {
  std::optional<std::string> content;
  std::int64_t holds = 0;
  {
    KESTRABEL_TRY(auto statement,
                  connection.prepare("SELECT content, EXISTS (SELECT 1 FROM block_owners WHERE candidate_id = ?1)"
                                     " FROM candidates WHERE id = ?1"));
    KESTRABEL_TRY_VOID(statement.bind_all(id));
    auto row = statement.step();
    if (!row || !row.value()) return std::nullopt;  // gone or unreadable: left alone, as refresh_composed_contents does
    auto text = statement.optional_text(0);
    auto count = statement.integer(1);
    if (!text || !count) return std::nullopt;
    content = std::move(text).value();
    holds = count.value();
  }
  std::string current = content.value_or("");
  if (!is_blank(current)) {
    if (holds == 0) return std::nullopt;  // composed nothing before, so cannot equal it
    KESTRABEL_TRY(auto before, composed_content(connection, id));
    if (current != before) return std::nullopt;
  }
  return Following{id, std::move(current)};
}

// The touched candidates whose content may follow their blocks. Placing
// blocks changes no candidate row, so this is settled before anything is
// placed.
StoreResult<std::vector<Following>> following_contents(Connection& connection, const std::vector<std::string>& ids) {
  std::vector<Following> following;
  for (const auto& id : ids) {
    KESTRABEL_TRY(auto follows, following_content(connection, id));
    if (follows) following.push_back(std::move(*follows));
  }
  return following;
}

// Once placed: each following content becomes what its blocks compose now.
StoreResult<void> update_following(Connection& connection, const std::vector<Following>& following) {
  for (const auto& [id, current] : following) {
    KESTRABEL_TRY(auto now_composed, composed_content(connection, id));
    if (current != now_composed) {
      KESTRABEL_TRY_VOID(sql::execute(connection, "UPDATE candidates SET content = ?2, updated_at = ?3 WHERE id = ?1",
                                      id, now_composed, now_millis()));
    }
  }
  return {};
}

}  // namespace

StoreResult<void> apply_placements(Connection& connection, const std::vector<BlockPlacement>& placements) {
  std::vector<const BlockPlacement*> each;
  each.reserve(placements.size());
  for (const auto& placement : placements) each.push_back(&placement);
  return apply_gathered_placements(connection, each);
}

StoreResult<void> apply_gathered_placements(Connection& connection,
                                            std::span<const BlockPlacement* const> placements, bool unowned) {
  return place_gathered(connection, placements, unowned, {}, nullptr);
}

namespace {

// An unowned import's placements whose own facts make every look-up but the
// composing of contents unneeded (NewCandidates).
StoreResult<void> place_own(Connection& connection, std::span<const BlockPlacement* const> placements,
                            std::span<const OwnPlacement> own, NewCandidates& news) {
  std::vector<std::size_t> touched;  // new candidates in order of first appearance
  for (const OwnPlacement& facts : own) {
    if (facts.holder == kNone || news.touched[facts.holder] != 0) continue;
    news.touched[facts.holder] = 1;
    touched.push_back(facts.holder);
  }
  std::vector<Following> following;
  for (std::size_t k : touched) {
    news.touched[k] = 0;
    const records::Imported& created = news.created[k];
    if (news.placed[k] == 0) {
      // Holds nothing yet: composed nothing, so follows only while blank.
      std::string current = created.content.value_or("");
      if (is_blank(current)) following.push_back(Following{created.candidate, std::move(current)});
      continue;
    }
    KESTRABEL_TRY(auto follows, following_content(connection, created.candidate));
    if (follows) following.push_back(std::move(*follows));
  }
  // Runs of placements whose blocks and holders are known go in together.
  std::size_t known_from = 0;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    if (own[i].own_block && own[i].holder != kNone) continue;
    KESTRABEL_TRY_VOID(store::add_known_holders(connection, placements.subspan(known_from, i - known_from)));
    KESTRABEL_TRY_VOID(store::add_block_holders(connection, placements[i]->block, placements[i]->held_by));
    known_from = i + 1;
  }
  KESTRABEL_TRY_VOID(store::add_known_holders(connection, placements.subspan(known_from)));
  for (std::size_t k : touched) news.placed[k] = 1;
  return update_following(connection, following);
}

StoreResult<void> place_gathered(Connection& connection, std::span<const BlockPlacement* const> placements,
                                 bool unowned, std::span<const OwnPlacement> own, NewCandidates* news) {
  // Whether an import's placements go through place_own is the same for all
  // of them, so its new candidates' places are all kept there or none is.
  if (unowned && news != nullptr && news->own_only && own.size() == placements.size()) {
    return place_own(connection, placements, own, *news);
  }
  TouchedIds touched;
  for (const BlockPlacement* placement : placements) {
    if (!unowned) {
      KESTRABEL_TRY(auto owners, store::load_block_owners(connection, placement->block));
      for (const auto& owner : owners) touched.add(owner.candidate);
    }
    for (const auto& holder : placement->held_by) touched.add(holder.candidate);
  }
  KESTRABEL_TRY(auto following, following_contents(connection, touched.ids()));
  for (const BlockPlacement* placement : placements) {
    if (unowned) {
      KESTRABEL_TRY_VOID(store::add_block_holders(connection, placement->block, placement->held_by));
    } else {
      KESTRABEL_TRY_VOID(store::place_block(connection, placement->block, placement->held_by));
    }
  }
  return update_following(connection, following);
}

}  // namespace

StoreResult<void> insert_media_items(Connection& connection, std::string_view candidate_id,
                                     const std::vector<records::ImportedMedia>& media) {
  for (const auto& item : media) {
    KESTRABEL_TRY_VOID(insert_media_row(connection, candidate_id, item.media, item.path, item.kind, item.role));
    KESTRABEL_TRY_VOID(
        sql::execute(connection, "UPDATE media_items SET checksum = ?2 WHERE id = ?1", item.media, item.checksum));
  }
  return {};
}

StoreResult<void> apply_refreshed(Connection& connection, std::string_view decision_id,
                                  const records::Refreshed& refreshed) {
  const std::string& candidate_id = refreshed.candidate;
  KESTRABEL_TRY_VOID(insert_media_items(connection, candidate_id, refreshed.attach));
  for (const auto& media : refreshed.detach) {
    KESTRABEL_TRY_VOID(sql::execute(connection, "DELETE FROM media_items WHERE id = ?1", media));
  }
  for (const auto& [media, checksum] : refreshed.checksums) {
    KESTRABEL_TRY_VOID(sql::execute(connection, "UPDATE media_items SET checksum = ?2 WHERE id = ?1", media, checksum));
  }
  for (const auto& [media, role] : refreshed.roles) {
    KESTRABEL_TRY_VOID(sql::execute(connection, "UPDATE media_items SET role = ?2 WHERE id = ?1", media,
                                    store::write_enum_text(role)));
  }
  for (const auto& [key, value] : refreshed.attributes) {
    if (value) {
      KESTRABEL_TRY_VOID(store::upsert_attribute_value(connection, candidate_id, key, *value));
    } else {
      KESTRABEL_TRY_VOID(sql::execute(connection, "DELETE FROM attribute_values WHERE candidate_id = ?1 AND key = ?2",
                                      candidate_id, key));
    }
  }
  if (!refreshed.readings.empty()) {
    // The holders of the documents' blocks as they stand now are touched
    // too: the snapshot is taken before any block is replaced.
    TouchedIds touched;
    for (const auto& reading : refreshed.readings) {
      KESTRABEL_TRY(auto blocks, store::load_document_blocks(connection, decision_id, reading.document));
      for (const auto& owned : blocks) {
        for (const auto& owner : owned.owners) touched.add(owner);
      }
      for (const auto& placement : reading.placements) {
        for (const auto& holder : placement.held_by) touched.add(holder.candidate);
      }
    }
    KESTRABEL_TRY(auto snapshot, snapshot_composed_contents(connection, touched.ids()));
    for (const auto& reading : refreshed.readings) {
      KESTRABEL_TRY_VOID(store::replace_document_blocks(connection, decision_id, reading.document, reading.blocks));
      for (const auto& placement : reading.placements) {
        KESTRABEL_TRY_VOID(store::place_block(connection, placement.block, placement.held_by));
      }
    }
    KESTRABEL_TRY_VOID(refresh_composed_contents(connection, snapshot));
  }
  if (refreshed.content) {
    KESTRABEL_TRY(auto candidate, store::load_candidate(connection, candidate_id));
    KESTRABEL_TRY_VOID(store::update_candidate_text(connection, candidate_id, candidate.title, candidate.subtitle,
                                                    candidate.notes, refreshed.content->value));
  }
  return {};
}

// What import() writes for new candidates alone, in a decision that has read
// none of their documents: candidates and document_blocks of the decision;
// status_history, media_items and attribute_values of candidates inserted
// before them (the candidates go in first, and one that fails fails the
// import); block_owners of a block inserted for the reading and its own
// candidate (place_own's own facts), or else of rows a statement finds
// first (add_block_holders); the log row of the decision. No row is
// replaced or deleted: documents not read have no block to delete, and
// upserts change no key. Apart from those statements only a trigger could
// write.
StoreResult<bool> import_only_adds(Connection& connection, std::string_view decision_id,
                                   const Command::Import& import) {
  if (import.created.empty() || !import.refreshed.empty()) return false;
  KESTRABEL_TRY(auto decisions, sql::integer(connection, "SELECT COUNT(*) FROM decisions WHERE id = ?1", decision_id));
  if (decisions == 0) return false;
  KESTRABEL_TRY(auto triggers, sql::integer(connection,
                                            "SELECT COUNT(*) FROM sqlite_schema WHERE type = ?1 AND tbl_name IN"
                                            " ('candidates', 'candidate_tags', 'status_history', 'media_items',"
                                            " 'attribute_values', 'document_blocks', 'block_owners', 'command_log')",
                                            "trigger"));
  if (triggers > 0) return false;
  std::vector<std::string_view> documents;
  std::unordered_set<std::string_view> seen;
  for (const records::Imported& created : import.created) {
    for (const auto& reading : created.readings) {
      if (seen.insert(reading.document).second) documents.push_back(reading.document);
    }
  }
  if (documents.empty()) return true;
  KESTRABEL_TRY(bool read, store::any_document_read(connection, decision_id, documents));
  return !read;
}

StoreResult<void> apply_command(Connection& connection, std::string_view decision_id, const Command& command,
                                const CurrentRelation* current) {
  return std::visit(
      [&](const auto& op) -> StoreResult<void> {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, C::AddCandidate>) {
          KESTRABEL_TRY_VOID(insert_candidate(connection, decision_id, op.candidate,
                                              NewCandidate{op.title, "", {}, std::nullopt, std::nullopt, std::nullopt}));
        } else if constexpr (std::is_same_v<Op, C::RemoveCandidate>) {
          return store::delete_candidate(connection, op.candidate);
        } else if constexpr (std::is_same_v<Op, C::UpdateCandidate>) {
          return store::update_candidate_text(connection, op.candidate, op.title, op.subtitle, op.notes, op.content);
        } else if constexpr (std::is_same_v<Op, C::SetStatus>) {
          return set_status(connection, op);
        } else if constexpr (std::is_same_v<Op, C::SetCardKeys>) {
          return update_decision(connection, decision_id, "UPDATE decisions SET card_keys = ?2 WHERE id = ?1",
                                 store::write_string_list_json(op.keys));
        } else if constexpr (std::is_same_v<Op, C::SetDimensions>) {
          return update_decision(connection, decision_id, "UPDATE decisions SET dimensions = ?2 WHERE id = ?1",
                                 store::write_string_list_json(op.names));
        } else if constexpr (std::is_same_v<Op, C::RecordReading>) {
          return record_reading(connection, decision_id, op);
        } else if constexpr (std::is_same_v<Op, C::ForgetReading>) {
          return forget_reading(connection, decision_id, op.document);
        } else if constexpr (std::is_same_v<Op, C::PlaceBlocks>) {
          return apply_placements(connection, op.placements);
        } else if constexpr (std::is_same_v<Op, C::SetReviewStateEach>) {
          for (const auto& [key, state] : op.states) {
            KESTRABEL_TRY_VOID(store::update_review_state(connection, op.candidate, key, state));
          }
        } else if constexpr (std::is_same_v<Op, C::AddInterpreted>) {
          for (const auto& interpreted : op.candidates) {
            KESTRABEL_TRY_VOID(add_interpreted(connection, decision_id, interpreted));
          }
        } else if constexpr (std::is_same_v<Op, C::Import>) {
          return import(connection, decision_id, op);
        } else if constexpr (std::is_same_v<Op, C::Unimport>) {
          return unimport(connection, decision_id, op);
        } else if constexpr (std::is_same_v<Op, C::RemoveCandidates>) {
          return remove_all(connection, op.candidates);
        } else if constexpr (std::is_same_v<Op, C::SetArchivedEach>) {
          for (const auto& [candidate, archived] : op.states) {
            KESTRABEL_TRY_VOID(store::update_candidate_archived(connection, candidate, archived));
          }
        } else if constexpr (std::is_same_v<Op, C::SetArchived>) {
          return store::update_candidate_archived(connection, op.candidate, op.archived);
        } else if constexpr (std::is_same_v<Op, C::SetAttribute>) {
          return store::upsert_attribute_value(connection, op.candidate, op.key, op.value);
        } else if constexpr (std::is_same_v<Op, C::OverrideAttribute>) {
          return override_attribute(connection, op);
        } else if constexpr (std::is_same_v<Op, C::RemoveAttribute>) {
          KESTRABEL_TRY_VOID(sql::execute(connection, "DELETE FROM attribute_values WHERE candidate_id = ?1 AND key = ?2",
                                          op.candidate, op.key));
        } else if constexpr (std::is_same_v<Op, C::SetReviewState>) {
          return store::update_review_state(connection, op.candidate, op.key, op.state);
        } else if constexpr (std::is_same_v<Op, C::RecordPreference>) {
          return record_preference(connection, decision_id, op, current);
        } else if constexpr (std::is_same_v<Op, C::SetGoal>) {
          return update_decision(connection, decision_id, "UPDATE decisions SET goal = ?2 WHERE id = ?1",
                                 json::to_json(op.goal));
        } else if constexpr (std::is_same_v<Op, C::SetRequirements>) {
          return set_requirements(connection, decision_id, op.requirements);
        } else if constexpr (std::is_same_v<Op, C::SetPairing>) {
          return update_decision(connection, decision_id, "UPDATE decisions SET pairing = ?2 WHERE id = ?1",
                                 json::to_json(op.pairing));
        } else if constexpr (std::is_same_v<Op, C::SetComposition>) {
          std::optional<std::string> text;
          if (op.composition) {
            json::Writer writer;
            writer.value(*op.composition);
            text = writer.take();
          }
          return update_decision(connection, decision_id, "UPDATE decisions SET composition = ?2 WHERE id = ?1", text);
        } else if constexpr (std::is_same_v<Op, C::ArchiveDecision>) {
          return update_decision(connection, decision_id, "UPDATE decisions SET archived = ?2 WHERE id = ?1",
                                 sql::flag(op.archived));
        } else if constexpr (std::is_same_v<Op, C::RenameDecision>) {
          return update_decision(connection, decision_id, "UPDATE decisions SET name = ?2 WHERE id = ?1", op.name);
        } else if constexpr (std::is_same_v<Op, C::SetCriterion>) {
          return set_criterion(connection, decision_id, op.criterion);
        } else if constexpr (std::is_same_v<Op, C::RetireEvent>) {
          KESTRABEL_TRY_VOID(sql::execute(connection,
                                          "INSERT OR REPLACE INTO retired_events (event_id, decision_id, reason,"
                                          " retired_at) VALUES (?1, ?2, ?3, ?4)",
                                          op.event, decision_id, store::write_enum_text(op.reason), now_millis()));
        } else if constexpr (std::is_same_v<Op, C::ReinstateEvent>) {
          KESTRABEL_TRY_VOID(sql::execute(connection, "DELETE FROM retired_events WHERE event_id = ?1", op.event));
        } else if constexpr (std::is_same_v<Op, C::Annotate>) {
          return store::insert_annotation(connection, decision_id, op.annotation);
        } else if constexpr (std::is_same_v<Op, C::Unannotate>) {
          KESTRABEL_TRY_VOID(sql::execute(connection, "DELETE FROM annotations WHERE id = ?1", op.annotation));
        } else if constexpr (std::is_same_v<Op, C::ClearAnnotation>) {
          KESTRABEL_TRY(auto chain, store::annotation_chain(connection, op.head));
          for (const auto& note : chain) {
            KESTRABEL_TRY_VOID(sql::execute(connection, "DELETE FROM annotations WHERE id = ?1", note.id));
          }
        } else if constexpr (std::is_same_v<Op, C::RestoreAnnotation>) {
          for (const auto& note : op.annotations) {
            KESTRABEL_TRY_VOID(store::insert_annotation(connection, decision_id, note));
          }
        } else {
          static_assert(std::is_same_v<Op, C::NoteBlind>);
          // Only logged: no table changes.
        }
        return {};
      },
      command.op);
}

}  // namespace kestrabel::oplog
