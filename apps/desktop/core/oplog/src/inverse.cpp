/*
 * Works out, for a command, the command that would undo it. The answer is read from the store as
 * it stands, so it must be computed before the command is applied; afterwards the old values are
 * gone. Commands that add something are undone by removing it by id, and commands that replace
 * something by writing back what is there now. An empty result means there is nothing to undo,
 * which is different from an error, where the store could not be read.
 */
#include "kestrabel/oplog/inverse.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/store/annotations.hpp"
#include "kestrabel/store/attributes.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/enum_text.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/media.hpp"
#include "sql.hpp"

namespace kestrabel::oplog {

namespace {

using C = Command;
using records::BlockPlacement;
using records::ImportedReading;
using records::Refreshed;
using store::StoreError;

using Inverse = StoreResult<std::optional<Command>>;

Inverse some(Command command) { return std::optional<Command>(std::move(command)); }
// A success without a command: the caller can go on but has no undo step to keep. Failures travel
// through the error side of the result instead.
Inverse none() { return std::optional<Command>(); }

// The document's blocks as they stand, with their current holders, as one
// reading (empty lists when the document has no blocks).
StoreResult<ImportedReading> current_reading(Connection& connection, std::string_view decision_id,
                                             const std::string& document) {
  ImportedReading reading{document, {}, {}};
  KESTRABEL_TRY(auto blocks, store::load_document_blocks(connection, decision_id, document));
  for (auto& owned : blocks) {
    KESTRABEL_TRY(auto holders, store::load_block_owners(connection, owned.block.id));
    // The block id is read here before the next line moves the block away, so these two lines must
    // keep their order.
    reading.placements.push_back(BlockPlacement{owned.block.id, std::move(holders)});
    reading.blocks.push_back(std::move(owned.block));
  }
  return reading;
}

StoreResult<records::MediaRole> current_role(Connection& connection, const std::string& media_id) {
  KESTRABEL_TRY(auto row, sql::text_row(connection, "SELECT role FROM media_items WHERE id = ?1", media_id));
  // A missing row and a row with a null role are both reported as not found, since neither has a
  // role to go back to.
  if (!row || !*row) return fail(StoreError::not_found("media " + media_id));
  return store::parse_enum_text<records::MediaRole>(**row);
}

// Serves both recording and forgetting a document, since the present blocks decide the answer. If
// there are none, undoing means forgetting the document; otherwise the blocks and their holders
// are recorded again.
Inverse reading_inverse(Connection& connection, std::string_view decision_id, const std::string& document) {
  KESTRABEL_TRY(auto reading, current_reading(connection, decision_id, document));
  if (reading.blocks.empty()) return some(Command{C::ForgetReading{document}});
  return some(Command{C::RecordReading{document, std::move(reading.blocks), std::move(reading.placements)}});
}

// Puts the whole stored value back, including its review state. The flag settles what a missing
// value means: true asks for the key to be removed again, false says there is nothing to undo.
Inverse attribute_inverse(Connection& connection, const std::string& candidate, const std::string& key,
                          bool remove_when_missing) {
  KESTRABEL_TRY(auto current, store::load_attribute_value(connection, candidate, key));
  if (current) return some(Command{C::SetAttribute{candidate, key, std::move(*current)}});
  if (remove_when_missing) return some(Command{C::RemoveAttribute{candidate, key}});
  return none();
}

}  // namespace

// Builds a refresh in the opposite direction, covering the parts the given one names and reading
// their current values. It too must run before the refresh is applied. One failed read fails the
// whole inverse.
StoreResult<Refreshed> inverse_of_refreshed(Connection& connection, std::string_view decision_id,
                                            const Refreshed& refreshed) {
  Refreshed back;
  back.candidate = refreshed.candidate;
  if (refreshed.content) {
    KESTRABEL_TRY(auto candidate, store::load_candidate(connection, refreshed.candidate));
    // Current content is saved only when the refresh brings new content, so undoing does not write
    // content the refresh left alone.
    back.content = records::RefreshedContent{candidate.content};
  }
  for (const auto& reading : refreshed.readings) {
    // A document without blocks is still recorded, as an empty reading, so that the undo empties
    // it again.
    KESTRABEL_TRY(auto current, current_reading(connection, decision_id, reading.document));
    back.readings.push_back(std::move(current));
  }
  // What the refresh attaches is taken off by its media id, so nothing has to be read from the
  // store.
  for (const auto& media : refreshed.attach) back.detach.push_back(media.media);
  for (const auto& [media, checksum] : refreshed.checksums) {
    KESTRABEL_TRY(auto current, store::load_media_checksum(connection, media));
    back.checksums.emplace_back(media, std::move(current));
  }
  for (const auto& [media, role] : refreshed.roles) {
    KESTRABEL_TRY(auto current, current_role(connection, media));
    back.roles.emplace_back(media, current);
  }
  for (const auto& [key, value] : refreshed.attributes) {
    // The value may be absent. The key is kept with an empty value in that case, which tells it
    // apart from a key the refresh does not touch.
    KESTRABEL_TRY(auto current, store::load_attribute_value(connection, refreshed.candidate, key));
    back.attributes.emplace_back(key, std::move(current));
  }
  return back;
}

// Each branch either builds its inverse from ids in the command or loads what the command is about
// to overwrite. KESTRABEL_TRY leaves the lambda, so a read error becomes the result of the visit.
StoreResult<std::optional<Command>> inverse_of_command(Connection& connection, std::string_view decision_id,
                                                       const Command& command) {
  return std::visit(
      [&](const auto& op) -> Inverse {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, C::AddCandidate>) {
          return some(Command{C::RemoveCandidate{op.candidate}});
        } else if constexpr (std::is_same_v<Op, C::UpdateCandidate>) {
          KESTRABEL_TRY(auto c, store::load_candidate(connection, op.candidate));
          // All editable fields are saved together, whichever of them the update changes.
          return some(Command{C::UpdateCandidate{op.candidate, c.title, c.subtitle, c.notes, c.content}});
        } else if constexpr (std::is_same_v<Op, C::SetStatus>) {
          KESTRABEL_TRY(auto c, store::load_candidate(connection, op.candidate));
          return some(Command{C::SetStatus{op.candidate, c.status}});
        } else if constexpr (std::is_same_v<Op, C::SetCardKeys>) {
          KESTRABEL_TRY(auto keys, store::load_card_keys(connection, decision_id));
          return some(Command{C::SetCardKeys{std::move(keys)}});
        } else if constexpr (std::is_same_v<Op, C::SetDimensions>) {
          KESTRABEL_TRY(auto names, store::load_dimensions(connection, decision_id));
          return some(Command{C::SetDimensions{std::move(names)}});
        } else if constexpr (std::is_same_v<Op, C::RecordReading> || std::is_same_v<Op, C::ForgetReading>) {
          return reading_inverse(connection, decision_id, op.document);
        } else if constexpr (std::is_same_v<Op, C::PlaceBlocks>) {
          C::PlaceBlocks back;
          for (const auto& placement : op.placements) {
            // Holders are saved per block, so each moved passage goes back to its own earlier
            // holders.
            KESTRABEL_TRY(auto holders, store::load_block_owners(connection, placement.block));
            back.placements.push_back(BlockPlacement{placement.block, std::move(holders)});
          }
          return some(Command{std::move(back)});
        } else if constexpr (std::is_same_v<Op, C::SetReviewStateEach>) {
          C::SetReviewStateEach back{op.candidate, {}};
          for (const auto& [key, state] : op.states) {
            KESTRABEL_TRY(auto current, store::load_attribute_value(connection, op.candidate, key));
            // An attribute that does not exist is written down as Unreviewed, so the list keeps
            // one state for each key in the command.
            back.states.emplace_back(key, current ? current->review_state : records::ReviewState::Unreviewed);
          }
          return some(Command{std::move(back)});
        } else if constexpr (std::is_same_v<Op, C::AddInterpreted>) {
          C::RemoveCandidates back;
          for (const auto& interpreted : op.candidates) back.candidates.push_back(interpreted.candidate);
          return some(Command{std::move(back)});
        } else if constexpr (std::is_same_v<Op, C::Import>) {
          // The inverse has three parts: candidates to remove, refreshed candidates to put back,
          // and the documents the new candidates read. The order below matters, because the last
          // loop works from the finished list of documents.
          C::Unimport back;
          for (const auto& created : op.created) back.removed.push_back(created.candidate);
          for (const auto& refreshed : op.refreshed) {
            KESTRABEL_TRY(auto restored, inverse_of_refreshed(connection, decision_id, refreshed));
            back.restored.push_back(std::move(restored));
          }
          for (const auto& created : op.created) {
            for (const auto& reading : created.readings) back.readings.push_back(reading.document);
          }
          // Undoing deletes every block of the documents the new candidates
          // read; blocks a document had before (the same file imported
          // again) come back with their holders, carried by an earlier holder.
          std::unordered_set<std::string_view> earlier_documents;  // a folder import reads thousands
          // The set holds views into the strings of back.readings, so that list must not change
          // while this loop runs.
          for (const auto& document : back.readings) {
            // Two new candidates may have read the same document. Handling it once avoids
            // restoring the same blocks twice.
            if (!earlier_documents.insert(document).second) continue;
            KESTRABEL_TRY(auto earlier, current_reading(connection, decision_id, document));
            // The first placement with a holder supplies the candidate that carries the reading.
            // Which one is picked does not limit what comes back, because the reading itself lists
            // the holders of each block.
            const records::Holder* holder = nullptr;
            for (const auto& placement : earlier.placements) {
              if (!placement.held_by.empty()) {
                holder = &placement.held_by.front();
                break;
              }
            }
            // With no blocks, or with blocks that nobody holds, there is no candidate to attach
            // the reading to, so the document is passed over.
            if (holder == nullptr) continue;
            Refreshed restored;
            // Copied before the reading is moved on the next line, because holder points into that
            // reading.
            restored.candidate = holder->candidate;
            restored.readings.push_back(std::move(earlier));
            back.restored.push_back(std::move(restored));
          }
          return some(Command{std::move(back)});
        } else if constexpr (std::is_same_v<Op, C::SetArchivedEach>) {
          C::SetArchivedEach back;
          for (const auto& [candidate, archived] : op.states) {
            KESTRABEL_TRY(auto c, store::load_candidate(connection, candidate));
            // Saves each candidate's own flag instead of flipping the new one, so a candidate that
            // was already archived stays archived after the undo.
            back.states.emplace_back(candidate, c.archived);
          }
          return some(Command{std::move(back)});
        } else if constexpr (std::is_same_v<Op, C::SetArchived>) {
          KESTRABEL_TRY(auto c, store::load_candidate(connection, op.candidate));
          return some(Command{C::SetArchived{op.candidate, c.archived}});
        } else if constexpr (std::is_same_v<Op, C::SetAttribute>) {
          // Setting may create the attribute, so when there is none now the undo has to remove it.
          return attribute_inverse(connection, op.candidate, op.key, true);
        } else if constexpr (std::is_same_v<Op, C::OverrideAttribute> || std::is_same_v<Op, C::RemoveAttribute>) {
          // Here a missing attribute gives no inverse, as there is no earlier value to write back.
          return attribute_inverse(connection, op.candidate, op.key, false);
        } else if constexpr (std::is_same_v<Op, C::SetReviewState>) {
          KESTRABEL_TRY(auto current, store::load_attribute_value(connection, op.candidate, op.key));
          if (!current) return none();
          return some(Command{C::SetReviewState{op.candidate, op.key, current->review_state}});
        } else if constexpr (std::is_same_v<Op, C::RecordPreference>) {
          // The answer is not deleted: its event is retired, with a reason that marks it as
          // undone.
          return some(Command{C::RetireEvent{op.event, records::RetireReason::Undone}});
        } else if constexpr (std::is_same_v<Op, C::SetGoal>) {
          KESTRABEL_TRY(auto goal, store::load_goal(connection, decision_id));
          return some(Command{C::SetGoal{goal}});
        } else if constexpr (std::is_same_v<Op, C::SetRequirements>) {
          KESTRABEL_TRY(auto requirements, store::load_requirements(connection, decision_id));
          return some(Command{C::SetRequirements{std::move(requirements)}});
        } else if constexpr (std::is_same_v<Op, C::SetPairing>) {
          KESTRABEL_TRY(auto pairing, store::load_pairing(connection, decision_id));
          return some(Command{C::SetPairing{std::move(pairing)}});
        } else if constexpr (std::is_same_v<Op, C::SetComposition>) {
          KESTRABEL_TRY(auto text, store::load_composition(connection, decision_id));
          // No stored rule becomes a command without a composition, which clears the rule again.
          if (!text) return some(Command{C::SetComposition{std::nullopt}});
          // The rule is stored as text, so it has to be parsed before a command can carry it. Text
          // that does not parse fails the inverse instead of being taken as no rule.
          auto parsed = json::parse(*text);
          if (!parsed) return fail(StoreError(parsed.error()));
          return some(Command{C::SetComposition{std::move(parsed).value().canonical()}});
        } else if constexpr (std::is_same_v<Op, C::ArchiveDecision>) {
          KESTRABEL_TRY(bool archived, store::load_decision_archived(connection, decision_id));
          return some(Command{C::ArchiveDecision{archived}});
        } else if constexpr (std::is_same_v<Op, C::RenameDecision>) {
          KESTRABEL_TRY(auto names, store::load_decision_names(connection, decision_id));
          // Only the first of the two loaded names goes into the command.
          return some(Command{C::RenameDecision{std::move(names.first)}});
        } else if constexpr (std::is_same_v<Op, C::SetCriterion>) {
          KESTRABEL_TRY(auto criterion, store::load_criterion(connection, decision_id));
          return some(Command{C::SetCriterion{std::move(criterion.text)}});
        } else if constexpr (std::is_same_v<Op, C::RetireEvent>) {
          // An event that is already retired gets its present reason back, so undoing a second
          // withdrawal does not bring the answer back to life. An event in use is simply
          // reinstated.
          KESTRABEL_TRY(auto reason, store::load_retire_reason(connection, op.event));
          if (!reason) return some(Command{C::ReinstateEvent{op.event}});
          return some(Command{C::RetireEvent{op.event, *reason}});
        } else if constexpr (std::is_same_v<Op, C::ReinstateEvent>) {
          KESTRABEL_TRY(auto reason, store::load_retire_reason(connection, op.event));
          // The event is not retired, so reinstating it changes nothing and needs no undo.
          if (!reason) return none();
          return some(Command{C::RetireEvent{op.event, *reason}});
        } else if constexpr (std::is_same_v<Op, C::Annotate>) {
          return some(Command{C::Unannotate{op.annotation.id}});
        } else if constexpr (std::is_same_v<Op, C::Unannotate>) {
          // The note is loaded in full while it still exists, since the command carries only its
          // id.
          KESTRABEL_TRY(auto stored, store::load_annotation(connection, op.annotation));
          if (!stored) return none();
          return some(Command{C::Annotate{std::move(*stored)}});
        } else if constexpr (std::is_same_v<Op, C::ClearAnnotation>) {
          // Clearing is undone from the whole chain of a note and its earlier versions, not from
          // the head alone. An empty chain leaves nothing to restore.
          KESTRABEL_TRY(auto chain, store::annotation_chain(connection, op.head));
          if (chain.empty()) return none();
          return some(Command{C::RestoreAnnotation{std::move(chain)}});
        } else if constexpr (std::is_same_v<Op, C::RestoreAnnotation>) {
          if (op.annotations.empty()) return none();
          // The last annotation is taken as the head, so the list must run from the oldest version
          // to the newest. In another order, undoing the restore would name the wrong head.
          return some(Command{C::ClearAnnotation{op.annotations.back().id}});
        } else {
          // remove_candidate, unimport, remove_candidates, note_blind: never undone.
          return none();
        }
      },
      command.op);
}

// Lists the candidates a command takes away, and is empty for all other operations. For an
// Unimport that means only the removed ones; those it puts back are not included.
std::vector<std::string> removed_candidates(const Command& command) {
  if (const auto* op = std::get_if<C::RemoveCandidate>(&command.op)) return {op->candidate};
  if (const auto* op = std::get_if<C::RemoveCandidates>(&command.op)) return op->candidates;
  if (const auto* op = std::get_if<C::Unimport>(&command.op)) return op->removed;
  return {};
}

}  // namespace kestrabel::oplog
