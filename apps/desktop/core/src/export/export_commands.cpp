/*
 * Turns the export commands into calls on the export code: each handler reads its arguments, stops
 * at the first failure, and writes the outcome as JSON. Reports and originals take two steps: a
 * render command answers with a temp path, which commit_export then moves to its destination or
 * discard_export deletes. The history export takes its path up front and has no such second step.
 */
#include <string>
#include <vector>

#include "handler_kit.hpp"
#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/core/export/history_export.hpp"
#include "kestrabel/core/export/originals.hpp"
#include "kestrabel/core/export/report_printer.hpp"

namespace kestrabel::core::exports {

namespace {

// Built on first use and then shared. Initialisation of a local static is thread-safe, which
// matters because render_document runs on several task workers.
const json::EnumForm<exporting::ReportFormat>& format_form() {
  static const json::EnumForm<exporting::ReportFormat> form{
      {"markdown", exporting::ReportFormat::markdown},
      {"csv", exporting::ReportFormat::csv},
      {"pdf", exporting::ReportFormat::pdf},
  };
  return form;
}

Answer render_document(AppStates& states, const Args& args) {
  // The pointer itself is not used here, but gather_report_input dereferences states.workspace
  // without a test, so a missing one must be answered first.
  KESTRABEL_TRY(WorkspaceState * workspace, take_workspace(states, args));
  (void)workspace;
  KESTRABEL_TRY(std::string decision, args.text("decision"));
  KESTRABEL_TRY(auto format, args.required_with<exporting::ReportFormat>(
                                 "format", [](json::Source& src) { return json::read_enum(src, format_form()); }));
  KESTRABEL_TRY(auto generated, args.optional_text("generated"));
  // Printing to PDF needs the shell's report printer.
  if (format == exporting::ReportFormat::pdf) {
    // Tested before anything is read, so a missing printer is answered at once and not after the
    // report has been composed.
    const auto* printer = states.state<ReportPrinter>();
    if (printer == nullptr || !printer->print) return fail(unregistered_state("printer", args.command()));
  }
  KESTRABEL_TRY(RenderedExport rendered, build_export(states, decision, format, generated));
  return Answer::value(rendered_export_json(rendered));
}

Answer commit(AppStates& states, const Args& args) {
  KESTRABEL_TRY(std::string temp, args.text("temp"));
  KESTRABEL_TRY(std::string destination, args.text("destination"));
  KESTRABEL_TRY(ExportOutcome outcome, commit_export(states, temp, destination));
  return Answer::value(export_outcome_json(outcome));
}

// A temp that names no waiting file still answers null, so discarding twice is no error.
Answer discard(AppStates& states, const Args& args) {
  KESTRABEL_TRY(std::string temp, args.text("temp"));
  KESTRABEL_TRY_VOID(discard_export(states, temp));
  return Answer::null();
}

Answer history(AppStates& states, const Args& args) {
  KESTRABEL_TRY(WorkspaceState * workspace, take_workspace(states, args));
  KESTRABEL_TRY(std::string decision, args.text("decision"));
  KESTRABEL_TRY(std::string path, args.text("path"));
  KESTRABEL_TRY(ExportOutcome outcome, export_history(*workspace, decision, path));
  return Answer::value(export_outcome_json(outcome));
}

Answer originals(AppStates& states, const Args& args) {
  KESTRABEL_TRY(WorkspaceState * workspace, take_workspace(states, args));
  (void)workspace;
  KESTRABEL_TRY(std::string decision, args.text("decision"));
  // An absent limit is passed on as an empty optional.
  KESTRABEL_TRY(std::optional<std::uint64_t> limit, args.optional<std::uint64_t>("limit"));
  KESTRABEL_TRY(RenderedExport rendered, render_originals(states, decision, limit));
  return Answer::value(rendered_export_json(rendered));
}

}  // namespace

// render_document waits for media work, composing and printing, so it runs as a task to keep other
// commands from waiting behind it.
std::vector<CommandRow> export_rows() {
  return {
      kit::row("render_document", render_document, Runs::task),
      kit::row("commit_export", commit),
      kit::row("discard_export", discard),
      kit::row("export_history", history),
      kit::row("render_originals", originals, Runs::task),
  };
}

}  // namespace kestrabel::core::exports
