// Refreshing imported candidates: groups of the folders and stems layouts
// matched to the candidates an earlier import made, changed where the files
// changed and kept where a person changed them.

#include <algorithm>
#include <functional>
#include <map>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/oplog/apply.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/media.hpp"
#include "kestrabel/store/money.hpp"
#include "media_index.hpp"
#include "refresh_steps.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::core::importing {

namespace fs = std::filesystem;

namespace {

auto sql_failed(store::SqliteError e) { return fail(error_text(store::StoreError::sqlite(std::move(e)))); }

// `holders_kept`: every placement's holders are those stored (as the caller
// found them, in this same read).
bool reading_unchanged(DecisionReads& reads, const records::ImportedReading& reading, bool holders_kept,
                       Result<bool>& failed) {
  auto stored = reads.document_blocks(reading.document);
  if (!stored) {
    failed = fail(std::move(stored).error());
    return false;
  }
  const auto& blocks = stored.value();
  if (blocks.size() != reading.blocks.size()) return false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!(blocks[i] == reading.blocks[i])) return false;
  }
  return holders_kept;
}

// Facts of the record files among the members: the one record, or the one
// named like the group.
std::map<std::string, records::AttributeValue> record_file_facts(const PlannedCandidate& group,
                                                                 const std::vector<const ingest::ScanRecord*>& members,
                                                                 std::string_view decision) {
  std::map<std::string, records::AttributeValue> facts;
  for (const auto* member : members) {
    if (!is_record_file(member->path)) continue;
    auto read = read_folder_record_file(member->path, decision);
    if (!read) continue;
    const RecordCandidate* chosen = nullptr;
    if (read.value().size() == 1) {
      chosen = &read.value().front().candidate;
    } else {
      for (const auto& r : read.value()) {
        if (ascii_equal_folded(r.candidate.title, group.title)) {
          chosen = &r.candidate;
          break;
        }
      }
    }
    if (chosen == nullptr) continue;
    for (const auto& e : chosen->attributes) {
      records::AttributeValue value;
      value.value = store::parse_money(e.value);
      value.source = records::ValueSource::Extracted;
      value.source_ref = e.source_ref;
      value.provenance = e.provenance;
      value.review_state = e.proposed ? records::ReviewState::Unreviewed : records::ReviewState::Confirmed;
      facts[e.key] = std::move(value);
    }
  }
  return facts;
}

}  // namespace

Result<DecisionReads> DecisionReads::of_decision(store::Connection& store, std::string_view decision) {
  DecisionReads reads(store);
  auto run = [&](const char* sql, const std::function<Result<void>(const store::Statement&)>& row) -> Result<void> {
    auto statement = store.prepare(sql);
    if (!statement) return sql_failed(std::move(statement).error());
    if (auto bound = statement.value().bind_all(decision); !bound) return sql_failed(std::move(bound).error());
    for (;;) {
      auto more = statement.value().step();
      if (!more) return sql_failed(std::move(more).error());
      if (!more.value()) return ok_result;
      KESTRABEL_TRY_VOID(row(statement.value()));
    }
  };
  auto text = [](const store::Statement& s, int column) -> Result<std::string> {
    auto read = s.text(column);
    if (!read) return fail(error_text(store::StoreError::sqlite(std::move(read).error())));
    return std::move(read).value();
  };
  KESTRABEL_TRY_VOID(run("SELECT id, content FROM candidates WHERE decision_id = ?1",
                         [&](const store::Statement& s) -> Result<void> {
                           KESTRABEL_TRY(std::string id, text(s, 0));
                           auto content = s.optional_text(1);
                           if (!content) return sql_failed(std::move(content).error());
                           reads.candidates_[std::move(id)].content = std::move(content).value();
                           return ok_result;
                         }));
  // Every block with its holders, in the order store::load_document_blocks
  // reads a document's blocks and load_block_owners their holders.
  // Sized by the candidates, who mostly hold a document or two each.
  reads.owners_.reserve(2 * reads.candidates_.size());
  reads.blocks_.reserve(reads.candidates_.size());
  reads.first_holders_.reserve(reads.candidates_.size());
  // The rows come a document at a time and a block at a time: each is looked
  // up once, not once per row.
  std::string last_block;
  std::string last_document;
  std::vector<store::StoreResult<records::SourceBlock>>* document_blocks = nullptr;
  std::vector<std::pair<std::string, std::string>>* block_owners = nullptr;
  bool first_held = false;
  KESTRABEL_TRY_VOID(run("SELECT b.id, b.document, b.position, b.line_start, b.line_end, b.text, b.provenance_json,"
                         " o.candidate_id, o.placed_by FROM document_blocks b"
                         " LEFT JOIN block_owners o ON o.block_id = b.id WHERE b.decision_id = ?1"
                         " ORDER BY b.document, b.position, b.rowid, o.candidate_id",
                         [&](const store::Statement& s) -> Result<void> {
                           auto id = s.text_view(0);
                           if (!id) return sql_failed(std::move(id).error());
                           auto document = s.text_view(1);
                           if (!document) return sql_failed(std::move(document).error());
                           if (document_blocks == nullptr || document.value() != last_document) {
                             last_document = document.value();
                             document_blocks = &reads.blocks_[last_document];
                             first_held = reads.first_holders_.contains(last_document);
                             last_block.clear();
                             block_owners = nullptr;
                           }
                           if (block_owners == nullptr || id.value() != last_block) {
                             last_block = id.value();
                             auto block = store::read_source_block_row(s);
                             if (!block) return sql_failed(std::move(block).error());
                             document_blocks->push_back(std::move(block).value());
                             block_owners = &reads.owners_[last_block];
                           }
                           auto holder = s.optional_text(7);
                           if (!holder) return sql_failed(std::move(holder).error());
                           if (!holder.value()) return ok_result;
                           KESTRABEL_TRY(std::string placed_by, text(s, 8));
                           // A document's first held block, and its first holder.
                           if (!first_held) reads.first_holders_.try_emplace(last_document, *holder.value());
                           first_held = true;
                           // As oplog::composed_content joins a candidate's held blocks.
                           if (auto held = reads.candidates_.find(*holder.value()); held != reads.candidates_.end()) {
                             auto text_of_block = s.text_view(5);
                             if (!text_of_block) return sql_failed(std::move(text_of_block).error());
                             if (held->second.held++ > 0) held->second.composed += "\n\n";
                             held->second.composed += text_of_block.value();
                           }
                           block_owners->emplace_back(std::move(*holder.value()), std::move(placed_by));
                           return ok_result;
                         }));
  // A candidate holding blocks of other documents than the decision's has
  // its content composed by the store.
  KESTRABEL_TRY_VOID(run("SELECT candidate_id, COUNT(*) FROM block_owners"
                         " WHERE candidate_id IN (SELECT id FROM candidates WHERE decision_id = ?1)"
                         " GROUP BY candidate_id",
                         [&](const store::Statement& s) -> Result<void> {
                           KESTRABEL_TRY(std::string id, text(s, 0));
                           auto count = s.integer(1);
                           if (!count) return sql_failed(std::move(count).error());
                           auto held = reads.candidates_.find(id);
                           if (held != reads.candidates_.end() &&
                               static_cast<std::int64_t>(held->second.held) != count.value()) {
                             held->second.composed_elsewhere = true;
                           }
                           return ok_result;
                         }));
  KESTRABEL_TRY_VOID(run((std::string("SELECT ") + store::kAttributeValueColumns +
                          ", candidate_id FROM attribute_values"
                          " WHERE candidate_id IN (SELECT id FROM candidates WHERE decision_id = ?1)"
                          " ORDER BY candidate_id, key")
                             .c_str(),
                         [&](const store::Statement& s) -> Result<void> {
                           auto row = store::read_attribute_value_row(s);
                           if (!row) return sql_failed(std::move(row).error());
                           KESTRABEL_TRY(std::string id, text(s, 8));
                           reads.candidates_[id].attributes.push_back(std::move(row).value());
                           return ok_result;
                         }));
  return reads;
}

std::optional<std::string> DecisionReads::first_holder_of(std::string_view document) const {
  auto found = first_holders_.find(std::string(document));
  if (found == first_holders_.end()) return std::nullopt;
  return found->second;
}

Result<std::optional<std::string>> DecisionReads::content_of(const std::string& candidate) {
  if (auto found = candidates_.find(candidate); found != candidates_.end()) return found->second.content;
  auto statement = store_->prepare("SELECT content FROM candidates WHERE id = ?1");
  if (!statement) return sql_failed(std::move(statement).error());
  if (auto bound = statement.value().bind_all(candidate); !bound) return sql_failed(std::move(bound).error());
  auto row = statement.value().step();
  if (!row) return sql_failed(std::move(row).error());
  if (!row.value()) return fail(error_text(store::StoreError::not_found("candidate " + candidate)));
  auto text = statement.value().optional_text(0);
  if (!text) return sql_failed(std::move(text).error());
  return std::move(text).value();
}

Result<std::string> DecisionReads::composed_content(const std::string& candidate) {
  auto found = candidates_.find(candidate);
  if (found != candidates_.end() && !found->second.composed_elsewhere) return found->second.composed;
  return text_of(oplog::composed_content(*store_, candidate));
}

Result<std::vector<records::Holder>> DecisionReads::block_owners(const std::string& block) {
  auto found = owners_.find(block);
  if (found == owners_.end()) return text_of(store::load_block_owners(*store_, block));
  std::vector<records::Holder> holders;
  for (const auto& [candidate, placed_by] : found->second) {
    auto parsed = store::parse_placed_by(placed_by);
    if (!parsed) return fail(error_text(parsed.error()));
    holders.push_back(records::Holder{candidate, parsed.value()});
  }
  return holders;
}

Result<std::vector<records::SourceBlock>> DecisionReads::document_blocks(const std::string& document) {
  std::vector<records::SourceBlock> blocks;
  auto found = blocks_.find(document);
  if (found == blocks_.end()) return blocks;
  for (const auto& block : found->second) {
    if (!block) return fail(error_text(block.error()));
    blocks.push_back(block.value());
  }
  // Their holders are read with them: a holder the store cannot read fails
  // the document as it does there.
  for (const auto& block : blocks) KESTRABEL_TRY_VOID(block_owners(block.id));
  return blocks;
}

Result<std::optional<records::AttributeValue>> DecisionReads::attribute(const std::string& candidate,
                                                                        std::string_view key) {
  auto found = candidates_.find(candidate);
  if (found == candidates_.end()) return text_of(store::load_attribute_value(*store_, candidate, key));
  // Every value is read, as the store reads them: one it cannot read fails
  // the lookup whichever key is asked.
  std::optional<records::AttributeValue> value;
  for (const auto& row : found->second.attributes) {
    auto read = store::attribute_value_rows(row);
    if (!read) return fail(error_text(read.error()));
    if (!value && read.value().first == key) value = std::move(read).value().second;
  }
  return value;
}

bool has_changes(const records::Refreshed& r) {
  return r.content || !r.readings.empty() || !r.attach.empty() || !r.checksums.empty() || !r.roles.empty() ||
         !r.attributes.empty();
}

Result<records::Refreshed> refresh_candidate(DecisionReads& reads, std::string_view decision,
                                             const std::string& candidate,
                                             const std::vector<CandidateDocument>& documents,
                                             const std::optional<std::string>& planned_content,
                                             const std::vector<Fact>& attributes,
                                             const std::optional<fs::path>& pictures) {
  records::Refreshed refreshed;
  refreshed.candidate = candidate;
  KESTRABEL_TRY(std::optional<std::string> content, reads.content_of(candidate));
  KESTRABEL_TRY(std::string held, reads.composed_content(candidate));

  // Content is replaced only where no person wrote it: absent, blank, or
  // exactly the text of the blocks the candidate holds.
  bool replaceable = !content || ingest::trim_unicode(*content).empty() || *content == held;
  if (replaceable) {
    if (!content && planned_content) {
      refreshed.content = records::RefreshedContent{planned_content};
    } else if (content && !planned_content) {
      refreshed.content = records::RefreshedContent{std::nullopt};
    } else if (content && planned_content && *content != *planned_content) {
      refreshed.content = records::RefreshedContent{planned_content};
    }
  }

  auto readings = blocks_of_documents(documents, candidate, decision, pictures);
  std::vector<bool> holders_kept(readings.size(), true);
  for (std::size_t r = 0; r < readings.size(); ++r) {
    for (auto& placement : readings[r].placements) {
      auto owners = reads.block_owners(placement.block);
      if (!owners) return fail(std::move(owners).error());
      if (!owners.value().empty()) {
        placement.held_by = std::move(owners).value();
      } else if (!placement.held_by.empty()) {
        holders_kept[r] = false;  // a block nobody holds gets its planned holders
      }
    }
  }
  for (std::size_t r = 0; r < readings.size(); ++r) {
    auto& reading = readings[r];
    Result<bool> failed = true;
    bool same = reading_unchanged(reads, reading, holders_kept[r], failed);
    if (!failed) return fail(std::move(failed).error());
    if (!same) refreshed.readings.push_back(std::move(reading));
  }

  KESTRABEL_TRY(auto facts, changed_facts(reads, candidate, attributes));
  for (auto& f : facts) refreshed.attributes.emplace_back(std::move(f.first), std::move(f.second));
  return refreshed;
}

Result<Refreshing> refresh_imported(store::Connection& store, std::string_view decision,
                                    const std::vector<PlannedCandidate>& groups, IngestReport& report,
                                    const TextPictures& text_pictures, const ImportEnv& env) {
  Refreshing out;
  KESTRABEL_TRY(MediaIndex media_index, MediaIndex::of_decision(store, decision));
  KESTRABEL_TRY(DecisionReads reads, DecisionReads::of_decision(store, decision));
  for (const auto& group : groups) {
    std::vector<const ingest::ScanRecord*> members = group.members;
    std::stable_sort(members.begin(), members.end(), [](const ingest::ScanRecord* a, const ingest::ScanRecord* b) {
      return ingest::path_less(a->relative_path, b->relative_path);
    });

    std::vector<CandidateDocument> documents;
    std::vector<const ingest::ScanRecord*> media_files;
    std::vector<const ingest::ScanRecord*> text_files;
    for (const auto* member : members) {
      auto document = read_candidate_documents(*member, text_pictures, env.read_document);
      if (document) {
        documents.push_back(std::move(*document));
        if (member->kind != records::MediaKind::Text && !is_record_file(member->path)) {
          media_files.push_back(member);
        } else {
          text_files.push_back(member);
        }
      } else {
        media_files.push_back(member);
      }
    }
    // A group is found again by its media files or by the passages its
    // documents leave. One that would have neither (only empty text or
    // record files) keeps those files as media items, found by path.
    if (media_files.empty() && std::none_of(documents.begin(), documents.end(), leaves_passages)) {
      media_files = std::move(text_files);
    }
    std::optional<std::string> planned;
    if (!documents.empty()) {
      planned.emplace();
      for (std::size_t i = 0; i < documents.size(); ++i) {
        if (i > 0) *planned += "\n\n";
        *planned += documents[i].text;
      }
    }

    auto facts = record_file_facts(group, members, decision);
    if (members.size() == 1) {
      for (auto& [key, value] : media_facts(*members.front())) facts.try_emplace(key, std::move(value));
    } else {
      std::uint64_t total = 0;
      for (const auto* m : members) total += m->size;
      records::AttributeValue across;
      across.value = records::AttrValue{records::AttrValue::Text{size_text(total) + " across " +
                                                                 std::to_string(members.size()) + " files"}};
      across.source = records::ValueSource::Imported;
      across.review_state = records::ReviewState::Confirmed;
      facts.try_emplace("file_size", std::move(across));
    }
    std::vector<Fact> attributes(facts.begin(), facts.end());

    std::optional<std::string> matched;
    for (const auto* member : members) {
      if (auto found = media_index.find(path_text(member->path))) {
        matched = found->candidate_id;
        break;
      }
    }
    if (!matched) {
      for (const auto& d : documents) {
        if ((matched = reads.first_holder_of(d.document))) break;
      }
    }

    if (!matched) {
      records::Imported imported;
      imported.candidate = new_id("cand-");
      imported.title = group.title;
      imported.content = planned;
      imported.readings = blocks_of_documents(documents, imported.candidate, decision, env.pictures);
      for (std::size_t k = 0; k < media_files.size(); ++k) {
        imported.media.push_back(
            imported_media(*media_files[k], k == 0 ? records::MediaRole::Primary : records::MediaRole::Context));
      }
      imported.attributes = std::move(attributes);
      out.created.push_back(std::move(imported));
      ++report.created;
      continue;
    }

    KESTRABEL_TRY(records::Refreshed refreshed,
                  refresh_candidate(reads, decision, *matched, documents, planned, attributes, env.pictures));
    std::optional<std::string> first_media;
    for (std::size_t k = 0; k < media_files.size(); ++k) {
      const auto& file = *media_files[k];
      auto found = media_index.find(path_text(file.path));
      std::string id;
      if (!found) {
        auto media = imported_media(file, k == 0 ? records::MediaRole::Primary : records::MediaRole::Context);
        id = media.media;
        refreshed.attach.push_back(std::move(media));
      } else {
        id = found->media_id;
        if (!found->checksum || *found->checksum != file.fingerprint) {
          refreshed.checksums.emplace_back(id, file.fingerprint);
          ++report.updated;
        } else {
          ++report.unchanged;
        }
      }
      if (k == 0) first_media = id;
    }
    if (first_media) {
      auto again = store::load_candidate(store, *matched);
      if (!again) return fail(error_text(again.error()));
      // The new first media file is attached by this refresh itself, so it is
      // not among the stored items; the stored PRIMARY then steps back.
      for (const auto& item : again.value().media) {
        if (item.id == *first_media) {
          if (item.role != records::MediaRole::Primary) refreshed.roles.emplace_back(item.id, records::MediaRole::Primary);
        } else if (item.role == records::MediaRole::Primary) {
          refreshed.roles.emplace_back(item.id, records::MediaRole::Context);
        }
      }
    }
    if (has_changes(refreshed)) out.refreshed.push_back(std::move(refreshed));
  }
  return out;
}

}  // namespace kestrabel::core::importing
