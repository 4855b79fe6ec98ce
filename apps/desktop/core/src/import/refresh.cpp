// Refreshing imported candidates: groups of the folders and stems layouts
// matched to the candidates an earlier import made, changed where the files
// changed and kept where a person changed them.

#include <algorithm>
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

// `holders_kept`: every placement's holders are those stored (as the caller
// found them, in this same read).
bool reading_unchanged(store::Connection& store, std::string_view decision, const records::ImportedReading& reading,
                       bool holders_kept, Result<bool>& failed) {
  auto stored = store::load_document_blocks(store, decision, reading.document);
  if (!stored) {
    failed = fail(error_text(stored.error()));
    return false;
  }
  const auto& blocks = stored.value();
  if (blocks.size() != reading.blocks.size()) return false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (!(blocks[i].block == reading.blocks[i])) return false;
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

std::optional<std::string> first_holder_of(store::Connection& store, std::string_view decision,
                                           std::string_view document) {
  // The blocks by position and each block's holders by id, as
  // store::load_document_blocks orders them; only the first holder is read.
  auto statement = store.prepare("SELECT o.candidate_id FROM document_blocks b"
                                 " JOIN block_owners o ON o.block_id = b.id"
                                 " WHERE b.decision_id = ?1 AND b.document = ?2"
                                 " ORDER BY b.position, b.rowid, o.candidate_id LIMIT 1");
  if (!statement || !statement.value().bind_all(decision, document)) return std::nullopt;
  auto row = statement.value().step();
  if (!row || !row.value()) return std::nullopt;
  auto holder = statement.value().text(0);
  if (!holder) return std::nullopt;
  return std::move(holder).value();
}

bool has_changes(const records::Refreshed& r) {
  return r.content || !r.readings.empty() || !r.attach.empty() || !r.checksums.empty() || !r.roles.empty() ||
         !r.attributes.empty();
}

Result<records::Refreshed> refresh_candidate(store::Connection& store, std::string_view decision,
                                             const std::string& candidate,
                                             const std::vector<CandidateDocument>& documents,
                                             const std::optional<std::string>& planned_content,
                                             const std::vector<Fact>& attributes,
                                             const std::optional<fs::path>& pictures) {
  records::Refreshed refreshed;
  refreshed.candidate = candidate;
  // The content and the held blocks' texts alone: refreshing a folder reads
  // them for every file in it.
  std::optional<std::string> content;
  {
    auto statement = store.prepare("SELECT content FROM candidates WHERE id = ?1");
    if (!statement) return fail(error_text(store::StoreError::sqlite(std::move(statement).error())));
    auto sql_failure = [](store::SqliteError e) { return fail(error_text(store::StoreError::sqlite(std::move(e)))); };
    if (auto bound = statement.value().bind_all(candidate); !bound) return sql_failure(std::move(bound).error());
    auto row = statement.value().step();
    if (!row) return sql_failure(std::move(row).error());
    if (!row.value()) return fail(error_text(store::StoreError::not_found("candidate " + candidate)));
    auto text = statement.value().optional_text(0);
    if (!text) return sql_failure(std::move(text).error());
    content = std::move(text).value();
  }
  auto composed = oplog::composed_content(store, candidate);
  if (!composed) return fail(error_text(composed.error()));
  const std::string& held = composed.value();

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
      auto owners = store::load_block_owners(store, placement.block);
      if (!owners) return fail(error_text(owners.error()));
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
    bool same = reading_unchanged(store, decision, reading, holders_kept[r], failed);
    if (!failed) return fail(std::move(failed).error());
    if (!same) refreshed.readings.push_back(std::move(reading));
  }

  KESTRABEL_TRY(auto facts, changed_facts(store, candidate, attributes));
  for (auto& f : facts) refreshed.attributes.emplace_back(std::move(f.first), std::move(f.second));
  return refreshed;
}

Result<Refreshing> refresh_imported(store::Connection& store, std::string_view decision,
                                    const std::vector<PlannedCandidate>& groups, IngestReport& report,
                                    const TextPictures& text_pictures, const ImportEnv& env) {
  Refreshing out;
  KESTRABEL_TRY(MediaIndex media_index, MediaIndex::of_decision(store, decision));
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
        if ((matched = first_holder_of(store, decision, d.document))) break;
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
                  refresh_candidate(store, decision, *matched, documents, planned, attributes, env.pictures));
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
