// One pair or one candidate: how two candidates stand, the owner's note on a
// comparison, and a candidate's current notes.

#include "handler_kit.hpp"
#include "kestrabel/records/ranking_json.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/oplog/validate.hpp"
#include "kestrabel/store/annotations.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"

namespace kestrabel::core::kit {

namespace {

using records::Annotation;
using records::Command;

// The owner's note is the newest current comparison note whose author is
// empty; `notes` come newest first.
const Annotation* owners_note(const std::vector<Annotation>& notes) {
  for (const auto& note : notes) {
    if (note.author.empty()) return &note;
  }
  return nullptr;
}

// The relation and its witness are both worked out from one graph loaded under the lock, so they
// describe the same state. An error from either becomes the command's failure and nothing is
// written.
Answer pair_standing(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string first, a.text("a"));
  KESTRABEL_TRY(std::string second, a.text("b"));
  // The arguments are read before the lock is taken, so a missing one fails without holding the
  // workspace.
  KESTRABEL_TRY(auto held, ws->lock());
  KESTRABEL_TRY(kernel::PreferenceGraph graph, text_of(store::current_graph(held.store(), decision)));
  auto relation = kernel::relation(graph, first, second);
  if (!relation) return fail(relation.error().message());
  auto witness = kernel::witness(graph, first, second);
  if (!witness) return fail(witness.error().message());
  return written([&](json::Writer& w) { records::write_pair_standing(w, relation.value(), witness.value()); });
}

Answer comparison_note(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string left, a.text("left"));
  KESTRABEL_TRY(std::string right, a.text("right"));
  KESTRABEL_TRY(auto held, ws->lock());
  KESTRABEL_TRY(auto notes, text_of(store::load_comparison_annotations(held.store(), decision, left, right)));
  // This points into notes, which must therefore live until the answer is written. It is null when
  // no note has an empty author, and the answer is then a JSON null and not an empty string.
  const Annotation* note = owners_note(notes);
  return written([&](json::Writer& w) {
    if (note != nullptr) {
      w.string(note->note);
    } else {
      w.null();
    }
  });
}

// Trimmed empty clears the owner's note, unchanged words record nothing, new
// words supersede it; the view is answered in every case.
Answer set_comparison_note(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string left, a.text("left"));
  KESTRABEL_TRY(std::string right, a.text("right"));
  KESTRABEL_TRY(std::string sent, a.text("note"));
  // These three are declared outside the block below because they carry what was read under the
  // lock past its end. record_for_decision is given the workspace itself, after the hold is gone.
  std::uint32_t criterion_version = 0;
  std::optional<Annotation> current;
  std::string note_id;
  {
    KESTRABEL_TRY(auto held, ws->lock());
    KESTRABEL_TRY(store::Criterion criterion, text_of(store::load_criterion(held.store(), decision)));
    criterion_version = criterion.version;
    KESTRABEL_TRY(auto notes, text_of(store::load_comparison_annotations(held.store(), decision, left, right)));
    // Copied, not pointed to, since notes is destroyed at the end of this block.
    if (const Annotation* owned = owners_note(notes)) current = *owned;
    note_id = new_id("note-");
  }
  // Trimming comes before the comparison, so sending " ok " over a stored "ok" records nothing,
  // and a note of white space alone counts as empty.
  std::string trimmed(oplog::trim_white_space(sent));
  std::optional<Command> command;
  if (trimmed.empty()) {
    // With no current note there is nothing to clear, and command stays empty.
    if (current) command = Command{Command::ClearAnnotation{current->id}};
  } else if (!current || current->note != trimmed) {
    Annotation note;
    note.id = note_id;
    // The note is tied to the criterion version read under the lock, as well as to the pair.
    note.subject.value = records::AnnotationSubject::Comparison{left, right, criterion_version};
    note.locus.value = records::AnnotationLocus::WholeComparison{};
    note.note = trimmed;
    // An empty author is what owners_note searches for; with any other value the next call would
    // not recognise this note as the owner's.
    note.author = "";
    // Names the note being replaced. A first note leaves supersedes unset.
    if (current) note.supersedes = current->id;
    note.created = now_millis();
    command = Command{Command::Annotate{std::move(note)}};
  }
  // A failure to record returns here, so the view is answered only after the command went through
  // or when there was none.
  if (command) KESTRABEL_TRY_VOID(record_for_decision(*ws, decision, std::move(*command)));
  return view_reply(s, *ws, decision);
}

Answer candidate_annotations(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string candidate, a.text("candidate"));
  KESTRABEL_TRY(auto held, ws->lock());
  KESTRABEL_TRY(auto notes, text_of(store::load_candidate_annotations(held.store(), decision, candidate)));
  // Writes the whole list as loaded, whoever the authors are, unlike comparison_note, which picks
  // out one note.
  return written([&](json::Writer& w) { w.write(notes); });
}

}  // namespace

// Ties each command name to its handler. Of the four, only set_comparison_note records anything.
std::vector<CommandRow> pair_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(row("pair_standing", pair_standing));
  rows.push_back(row("comparison_note", comparison_note));
  rows.push_back(row("set_comparison_note", set_comparison_note));
  rows.push_back(row("candidate_annotations", candidate_annotations));
  return rows;
}

}  // namespace kestrabel::core::kit
