/*
 * Handles the two steps of proposing candidates from a file or folder. propose_candidates reads
 * the documents in a blocking task, answers with rows to choose from and holds the reading in
 * PendingState. keep_candidates then names that reading by its id and says which candidates to
 * keep or add. PendingState is shared between the two, and its single held reading is written
 * under its mutex.
 */
#include <chrono>

#include "handler_kit.hpp"
#include "kestrabel/core/import/commands.hpp"
#include "kestrabel/core/import/folder_import.hpp"
#include "kestrabel/core/proposing/proposing.hpp"

namespace kestrabel::core::proposing {

namespace fs = std::filesystem;

namespace {


Result<PendingState*> take_pending(AppStates& s, std::string_view command) {
  auto* pending = s.state<PendingState>();
  if (pending == nullptr) return fail(unregistered_state("PendingState", command));
  return pending;
}

std::string reading_id(const std::string& path) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // The time in nanoseconds tells repeated readings of one path apart. A clock set before the
  // epoch counts as 0.
  return path + "#" + std::to_string(ns < 0 ? 0 : ns);
}

Answer propose_candidates(AppStates& s, const Args& a) {
  KESTRABEL_TRY(PendingState * pending, take_pending(s, "propose_candidates"));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string path, a.text("path"));
  KESTRABEL_TRY(std::vector<std::string> listed_given, a.text_list("listed"));
  KESTRABEL_TRY(bool related_files, a.boolean("relatedFiles"));
  KESTRABEL_TRY(bool ocr, a.boolean("ocrImages"));

  fs::path where(path);
  std::error_code error;
  // With the error argument a path that cannot be examined does not throw and is treated as a
  // file.
  bool is_folder = fs::is_directory(where, error);
  std::optional<fs::path> related;
  if (related_files) {
    if (is_folder) {
      related = where;
    } else if (where.has_parent_path()) {
      // For "notes/a.md" this is "notes". A bare file name has no parent path, so related stays
      // empty.
      related = where.parent_path();
    }
  }
  std::vector<std::string> listed = clean_listed(listed_given);
  importing::ImportEnv env = importing::import_env(s);

  KESTRABEL_TRY(Result<Reading> read, run_blocking(s, "propose_candidates", [&] {
                  return interpret_task(s.events, where, decision, listed, env.pictures, ocr, is_folder,
                                        env.read_document);
                }));
  // Two results are unwrapped in turn: the one above from running the task, this one from the
  // interpretation itself.
  KESTRABEL_TRY(Reading reading, std::move(read));
  std::string id = reading_id(path);
  // Done before the rows are built and the documents are held, so that the row ids also cover the
  // added names and match the held documents.
  apply_listed_names(reading.documents, listed, where);
  std::vector<Candidacy> rows = candidacies(reading.documents, listed);
  {
    std::lock_guard<std::mutex> hold(pending->mutex);
    if (pending->poisoned) return fail(std::string(POISONED));
    // Replaces any earlier reading. The documents are moved away here, which is why the rows were
    // built first; reading.unread is untouched and still written below.
    pending->held = HeldReading{id, decision, std::move(reading.documents), env.pictures, related};
  }
  return kit::written([&](json::Writer& w) {
    w.begin_object();
    w.member("reading", id);
    w.member("decision", decision);
    w.member("listed", listed);
    w.key("candidates");
    w.begin_array();
    for (const auto& row : rows) write_candidacy(w, row);
    w.end_array();
    w.key("unread");
    write_unread(w, reading.unread);
    w.end_object();
  });
}

Answer keep_candidates(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(PendingState * pending, take_pending(s, "keep_candidates"));
  KESTRABEL_TRY(std::string reading, a.text("reading"));
  KESTRABEL_TRY(std::vector<std::string> keep, a.text_list("keep"));
  KESTRABEL_TRY(std::vector<std::string> add, a.text_list("add"));
  KESTRABEL_TRY(InterpretOutcome outcome, take_held_reading(s, *ws, *pending, reading, keep, add));
  return Answer::value(write_interpret_outcome(outcome));
}

}  // namespace

std::vector<CommandRow> proposing_rows() {
  return {
      kit::row("propose_candidates", propose_candidates, Runs::task),
      kit::row("keep_candidates", keep_candidates),
  };
}

}  // namespace kestrabel::core::proposing
