// The decision's own settings, its life (archive, blind note, deletion) and
// the list of documents read for it.

#include "handler_kit.hpp"
#include "kestrabel/store/blocks.hpp"
#include "kestrabel/store/decisions.hpp"

namespace kestrabel::core::kit {

namespace {

using records::Command;

// A handler that reads `decision`, then one argument through `read`, and
// records the command `make` builds from it.
template <class Read, class Make>
CommandRow recording_row(std::string_view name, Read read, Make make, bool answers_view = true) {
  // The handler copies both callables and the flag, since the returned row outlives this call and
  // its parameters.
  return row(name, [read, make, answers_view](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    // The decision is read before the value, so when both are bad the caller hears about the
    // decision. A failure in either returns before any command is built, leaving the log as it
    // was.
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    KESTRABEL_TRY(auto value, read(a));
    // Rows that pass false answer null once the command is recorded. They go through
    // record_for_decision directly, so no view is handed back for a change such as archiving.
    if (!answers_view) {
      KESTRABEL_TRY_VOID(record_for_decision(*ws, decision, Command{make(std::move(value))}));
      return Answer::null();
    }
    return record_and_view(s, *ws, decision, Command{make(std::move(value))});
  });
}

}  // namespace

std::vector<CommandRow> settings_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(recording_row(
      "rename_decision", [](const Args& a) { return a.text("name"); },
      [](std::string name) { return Command::RenameDecision{std::move(name)}; }));
  // A criterion may be absent: the empty optional travels on into SetCriterion as a value instead
  // of ending the call as a missing argument would.
  rows.push_back(recording_row(
      "set_criterion", [](const Args& a) { return a.optional_text("criterion"); },
      [](std::optional<std::string> criterion) { return Command::SetCriterion{std::move(criterion)}; }));
  rows.push_back(recording_row(
      "set_goal", [](const Args& a) { return a.required<records::RankingGoal>("goal"); },
      [](records::RankingGoal goal) { return Command::SetGoal{goal}; }));
  rows.push_back(recording_row(
      "set_card_keys", [](const Args& a) { return a.text_list("keys"); },
      [](std::vector<std::string> keys) { return Command::SetCardKeys{std::move(keys)}; }));
  rows.push_back(recording_row(
      "set_dimensions", [](const Args& a) { return a.text_list("names"); },
      [](std::vector<std::string> names) { return Command::SetDimensions{std::move(names)}; }));
  rows.push_back(recording_row(
      "set_pairing", [](const Args& a) { return a.required<std::vector<records::Pairing>>("pairing"); },
      [](std::vector<records::Pairing> pairing) { return Command::SetPairing{std::move(pairing)}; }));
  rows.push_back(recording_row(
      "set_requirements", [](const Args& a) { return a.required<std::vector<records::Requirement>>("requirements"); },
      [](std::vector<records::Requirement> list) { return Command::SetRequirements{std::move(list)}; }));
  rows.push_back(recording_row(
      "place_blocks", [](const Args& a) { return a.required<std::vector<records::BlockPlacement>>("placements"); },
      [](std::vector<records::BlockPlacement> list) { return Command::PlaceBlocks{std::move(list)}; }));
  rows.push_back(recording_row(
      "note_blind", [](const Args& a) { return a.boolean("on"); }, [](bool on) { return Command::NoteBlind{on}; },
      false));
  rows.push_back(recording_row(
      "archive_decision", [](const Args& a) { return a.boolean("archived"); },
      [](bool archived) { return Command::ArchiveDecision{archived}; }, false));
  rows.push_back(row("delete_archived_decision", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    // This row works on the store itself instead of recording a command, so it must take the
    // workspace lock on its own. The lock is held until the handler returns. A decision that is
    // not archived is refused by the store, and text_of turns that refusal into the answer's error
    // text.
    KESTRABEL_TRY(auto held, ws->lock());
    KESTRABEL_TRY_VOID(text_of(store::delete_archived_decision_row(held.store(), decision)));
    return Answer::null();
  }));
  rows.push_back(row("documents_read", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    // The list is declared outside the inner block so that it outlives the lock. The block ends as
    // soon as the rows are loaded, and the JSON is then written without keeping other commands
    // waiting for the workspace.
    std::vector<std::string> documents;
    {
      KESTRABEL_TRY(auto held, ws->lock());
      KESTRABEL_TRY(documents, text_of(store::load_read_documents(held.store(), decision)));
    }
    return written([&](json::Writer& w) { w.write(documents); });
  }));
  return rows;
}

}  // namespace kestrabel::core::kit
