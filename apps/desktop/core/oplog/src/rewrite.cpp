/*
 * Works out which candidates a command touches, and uses that to keep the inverses stored in the
 * command log from reaching candidates that have been removed. Once a step that removes candidates
 * is logged, each undoable row of the decision is read and its inverse parsed and checked against
 * the removed ids. An inverse that touches none of them stays as it is, one made of per-candidate
 * lists is cut down to what is left, and one of another kind is cleared. The updates are separate
 * statements, so the caller's transaction is what makes them all hold or none.
 */
#include "kestrabel/oplog/rewrite.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kestrabel/records/command_read.hpp"
#include "kestrabel/store/command_log.hpp"
#include "sql.hpp"

namespace kestrabel::oplog {

namespace {

using C = Command;

// Keeps the first place of each id; `seen` holds what `ids` holds.
void add_once(std::vector<std::string>& ids, std::unordered_set<std::string>& seen, const std::string& id) {
  if (seen.insert(id).second) ids.push_back(id);
}

// With `once` null, ids are appended unchecked, which suits a single subject; with a set, several
// subjects naming the same candidate list it once. A subject of a kind not tested here adds
// nothing.
void add_subject(std::vector<std::string>& ids, std::unordered_set<std::string>* once,
                 const records::AnnotationSubject& subject) {
  const auto add = [&](const std::string& id) {
    if (once) {
      add_once(ids, *once, id);
    } else {
      ids.push_back(id);
    }
  };
  if (const auto* pair = std::get_if<records::AnnotationSubject::Comparison>(&subject.value)) {
    add(pair->left);
    add(pair->right);
  } else if (const auto* candidate = std::get_if<records::AnnotationSubject::Candidate>(&subject.value)) {
    add(candidate->candidate);
  } else if (const auto* media = std::get_if<records::AnnotationSubject::Media>(&subject.value)) {
    add(media->candidate);
  }
}

// The newest-first list of the decision's undoable rows, read whole before
// any is changed.
StoreResult<std::vector<store::KeyedJsonRow>> undoable_rows(Connection& connection, std::string_view decision_id) {
  // Undone rows are not selected, so their inverses keep their text. A row whose inverse has been
  // cleared to NULL drops out of later reads too.
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT seq, inverse_json FROM command_log WHERE decision_id = ?1"
                                                   " AND state = 'applied' AND inverse_json IS NOT NULL"
                                                   " ORDER BY seq DESC"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  std::vector<store::KeyedJsonRow> rows;
  while (true) {
    KESTRABEL_TRY(auto row, store::next_keyed_json_row(statement));
    if (!row) break;
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

// Ids come in the order the command holds them. Repeats are dropped only in the branches that go
// through `seen`; the others leave `seen` empty, so a branch must not mix the two ways. A command
// with no branch here yields an empty list, and rewrite_stored_inverses then leaves its row alone.
std::vector<std::string> touched_candidates(const Command& command) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  std::visit(
      [&](const auto& op) {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, C::AddCandidate> || std::is_same_v<Op, C::RemoveCandidate> ||
                      std::is_same_v<Op, C::UpdateCandidate> || std::is_same_v<Op, C::SetStatus> ||
                      std::is_same_v<Op, C::SetReviewStateEach> || std::is_same_v<Op, C::SetArchived> ||
                      std::is_same_v<Op, C::SetAttribute> || std::is_same_v<Op, C::OverrideAttribute> ||
                      std::is_same_v<Op, C::RemoveAttribute> || std::is_same_v<Op, C::SetReviewState>) {
          ids.push_back(op.candidate);
        } else if constexpr (std::is_same_v<Op, C::RecordReading> || std::is_same_v<Op, C::PlaceBlocks>) {
          for (const auto& placement : op.placements) {
            for (const auto& holder : placement.held_by) add_once(ids, seen, holder.candidate);
          }
        } else if constexpr (std::is_same_v<Op, C::AddInterpreted>) {
          for (const auto& interpreted : op.candidates) ids.push_back(interpreted.candidate);
        } else if constexpr (std::is_same_v<Op, C::Import>) {
          for (const auto& created : op.created) ids.push_back(created.candidate);
          for (const auto& refreshed : op.refreshed) ids.push_back(refreshed.candidate);
        } else if constexpr (std::is_same_v<Op, C::Unimport>) {
          ids = op.removed;
          for (const auto& restored : op.restored) ids.push_back(restored.candidate);
        } else if constexpr (std::is_same_v<Op, C::RemoveCandidates>) {
          ids = op.candidates;
        } else if constexpr (std::is_same_v<Op, C::SetArchivedEach>) {
          for (const auto& [candidate, archived] : op.states) ids.push_back(candidate);
        } else if constexpr (std::is_same_v<Op, C::RecordPreference>) {
          // The preferred candidate comes first: with left A and right B, preferring B gives B, A.
          // Preferring A, or any outcome that isn't a preference, gives A, B.
          const bool right_first =
              op.outcome.kind == records::Outcome::Kind::Preferred && op.outcome.candidate != op.left;
          ids.push_back(right_first ? op.right : op.left);
          ids.push_back(right_first ? op.left : op.right);
        } else if constexpr (std::is_same_v<Op, C::Annotate>) {
          add_subject(ids, nullptr, op.annotation.subject);
        } else if constexpr (std::is_same_v<Op, C::RestoreAnnotation>) {
          for (const auto& note : op.annotations) add_subject(ids, &seen, note.subject);
        }
      },
      command.op);
  return ids;
}

StoreResult<void> rewrite_stored_inverses(Connection& connection, std::string_view decision_id,
                                          const std::vector<std::string>& removed) {
  const std::set<std::string> gone(removed.begin(), removed.end());
  const auto is_gone = [&](const std::string& id) { return gone.count(id) > 0; };
  KESTRABEL_TRY(auto rows, undoable_rows(connection, decision_id));
  for (const auto& row : rows) {
    auto read = records::read_command_json(row.text);
    // An inverse that can't be read is left as stored and doesn't fail the step being logged.
    if (!read) continue;
    Command inverse = std::move(read).value();
    const auto touched = touched_candidates(inverse);
    if (std::none_of(touched.begin(), touched.end(), is_gone)) continue;

    bool narrowed = true;
    if (auto* unimport = std::get_if<C::Unimport>(&inverse.op)) {
      records::remove_listed_strings(unimport->removed, gone);
      // Both lists are filtered, as touched_candidates counts both: an id left in either would
      // still reach a removed candidate.
      std::erase_if(unimport->restored, [&](const records::Refreshed& r) { return is_gone(r.candidate); });
    } else if (auto* removal = std::get_if<C::RemoveCandidates>(&inverse.op)) {
      records::remove_listed_strings(removal->candidates, gone);
    } else if (auto* archiving = std::get_if<C::SetArchivedEach>(&inverse.op)) {
      std::erase_if(archiving->states, [&](const auto& pair) { return is_gone(pair.first); });
    } else {
      // No part of such an inverse is kept, even when only one of several candidates it touches is
      // gone.
      narrowed = false;
    }
    // An inverse removing a and b becomes one removing a when b is gone; when both are gone
    // nothing is left to undo, so it is cleared. The log row itself stays.
    if (!narrowed || touched_candidates(inverse).empty()) {
      KESTRABEL_TRY_VOID(sql::execute(connection, "UPDATE command_log SET inverse_json = NULL WHERE seq = ?1", row.key));
      continue;
    }
    auto text = records::write_command_json(inverse);
    if (!text) return fail(store::StoreError::corrupt(text.error()));
    KESTRABEL_TRY_VOID(
        sql::execute(connection, "UPDATE command_log SET inverse_json = ?2 WHERE seq = ?1", row.key, *text));
  }
  return {};
}

}  // namespace kestrabel::oplog
