/*
 * Turns the command log of one decision into a text table and puts it at the path the caller
 * names. The log is the backbone: each readable command becomes a row, and a recorded preference
 * is then filled out from two lookups loaded beforehand, events by id and provenance payloads by
 * event id. The workspace lock is held from the first load until the file is placed. The table is
 * built whole in memory before the target path is touched, so a failed load leaves that path
 * alone.
 */
#include "kestrabel/core/export/history_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include "handler_kit.hpp"
#include "kestrabel/export/history_table.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/oplog/history.hpp"
#include "kestrabel/records/command_read.hpp"
#include "kestrabel/store/command_log.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/provenance.hpp"
#include "kestrabel/foundation/part_file.hpp"

namespace kestrabel::core::exports {

namespace {

// Gives a fixed three digits after the point, so 0.5 becomes "0.500"; snprintf cuts an overlong
// number rather than overrun the buffer.
std::string three_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// A candidate with no recorded side gives empty text, which keeps "not recorded" apart from a real
// coverage of "0.000".
std::string coverage_of(const store::JudgementProvenance& provenance, const std::string& candidate) {
  for (const auto& side : provenance.sides) {
    if (side.candidate == candidate) return three_decimals(side.coverage);
  }
  return "";
}

// The search restarts from the beginning after each cut, so a match formed by joining the two ends
// goes too. `what` must not be empty: an empty one is found at 0 each time and the loop would not
// end.
void erase_all(std::string& text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what)) text.erase(at, what.size());
}

Result<void> write_text(int fd, std::string_view text) {
  if (auto written = write_all(fd, text); !written) return fail(system_error_text(written.error()));
  return ok_result;
}

}  // namespace

Result<ExportOutcome> export_history(WorkspaceState& workspace, const std::string& decision, const std::string& path) {
  KESTRABEL_TRY(auto held, workspace.lock());
  auto& connection = held.store();
  KESTRABEL_TRY(auto names, kit::text_of(store::load_decision_names(connection, decision)));
  KESTRABEL_TRY(auto events, kit::text_of(store::load_preference_events(connection, decision)));
  // The map points into `events`, so that vector must stay unchanged while rows are being built.
  std::map<std::string, const kernel::PreferenceEvent*, std::less<>> by_id;
  for (const auto& event : events) by_id.emplace(event.id, &event);
  KESTRABEL_TRY(auto log, kit::text_of(store::load_command_history(connection, decision)));
  KESTRABEL_TRY(auto payloads, kit::text_of(store::load_provenance_payloads(connection, decision)));

  oplog::TitleCache titles;
  std::vector<exporting::HistoryRow> rows;
  for (const auto& entry : log) {
    auto command = records::read_command_json(entry.command_json);
    // A command that cannot be read costs its own row and nothing else, so the table can be
    // shorter than the log.
    if (!command) continue;
    exporting::HistoryRow row;
    row.step = entry.seq;
    row.when = entry.executed_at;
    row.state = entry.state;
    row.action = oplog::command_summary(command.value());
    row.subject = oplog::subject_names(connection, command.value(), titles).value_or("");
    // The archived thing is the decision itself, so its name goes in the subject column and the
    // words that would refer to it are cut from the action.
    if (std::holds_alternative<records::Command::ArchiveDecision>(command.value().op)) {
      erase_all(row.action, " this comparison");
      row.subject = names.first;
    }
    if (const auto* answer = std::get_if<records::Command::RecordPreference>(&command.value().op)) {
      // These two are set before the event is looked up, so an answer whose event is not found
      // still shows its id, with the event's other columns left unset.
      row.event_id = answer->event;
      row.inference = "direct";
      auto found = by_id.find(answer->event);
      if (found != by_id.end()) {
        const auto& event = *found->second;
        row.left_candidate_id = event.left;
        row.right_candidate_id = event.right;
        row.source = std::string(kernel::name(event.source));
        row.blind = event.blind ? "true" : "false";
        // A suggestion that was accepted still counts as the model's answer, not a human one.
        const bool model = event.source == kernel::JudgementSource::AiSuggested ||
                           event.source == kernel::JudgementSource::AiAccepted;
        row.judge_kind = model ? "model" : "human";
        // An event without a recorded judge is credited to "owner" and has no criterion version.
        row.judge = event.judged_by ? event.judged_by->judge : "owner";
        row.criterion_version = event.judged_by ? std::to_string(event.judged_by->criterion_version) : "";
        std::optional<store::JudgementProvenance> provenance;
        if (auto payload = payloads.find(event.id); payload != payloads.end()) {
          // Unlike an unreadable command, an unreadable provenance payload ends the whole export
          // with its error.
          KESTRABEL_TRY(provenance, kit::text_of(store::read_judgement_provenance(payload->second)));
        }
        if (provenance) {
          row.coverage_left = coverage_of(*provenance, event.left);
          row.coverage_right = coverage_of(*provenance, event.right);
          for (const auto& open : provenance->in_place) {
            // Several opens share one cell, as in "a / x.pdf about 1200ms; b / y.pdf", where the
            // second has no recorded duration.
            if (!row.source_opens.empty()) row.source_opens += "; ";
            row.source_opens += open.candidate + " / " + open.media;
            if (open.duration_ms) row.source_opens += " about " + std::to_string(*open.duration_ms) + "ms";
          }
          if (provenance->evidence_snapshot) {
            row.evidence_refs = exporting::evidence_refs_of(*provenance->evidence_snapshot);
            json::Writer w;
            w.value(*provenance->evidence_snapshot);
            row.evidence_data = w.take();
          }
        }
      }
    }
    rows.push_back(std::move(row));
  }
  // Rows of equal step keep the order in which the log gave them.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.step < b.step; });
  const std::string text = exporting::history_table(rows);
  KESTRABEL_TRY_VOID(place_file(path, text.size(), [&text](int fd) { return write_text(fd, text); }));
  // The count is of rows written, so skipped commands are not in it.
  return ExportOutcome{path, rows.size()};
}

}  // namespace kestrabel::core::exports
