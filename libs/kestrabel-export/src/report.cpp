/*
 * Turns ranked candidates into the text of a decision report. compose_report picks the format; for
 * CSV, decision_csv sorts the candidates into placed, unplaced and archived, derives the fact
 * columns from those groups in report order, and writes the rows through candidate_cells. The
 * groups hold pointers into the ReportInput, so the input has to stay alive and unchanged while
 * they are in use.
 */
#include "kestrabel/export/report.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "kestrabel/export/citation.hpp"
#include "kestrabel/export/csv.hpp"
#include "kestrabel/export/html.hpp"
#include "kestrabel/export/wording.hpp"
#include "kestrabel/foundation/json_write.hpp"

namespace kestrabel::exporting {

const char* report_extension(ReportFormat format) {
  switch (format) {
    case ReportFormat::markdown:
      return "md";
    case ReportFormat::csv:
      return "csv";
    case ReportFormat::pdf:
      break;
  }
  // Reached for pdf and also for a value outside the enum, so there is a result on every path.
  return "pdf";
}

std::vector<const store::Candidate*> ReportMembers::in_report_order() const {
  std::vector<const store::Candidate*> out;
  out.reserve(placed.size() + unplaced.size() + archived.size());
  for (const auto& pair : placed) out.push_back(pair.second);
  out.insert(out.end(), unplaced.begin(), unplaced.end());
  out.insert(out.end(), archived.begin(), archived.end());
  return out;
}

// Ranking plays no part here: an archived candidate that still sits in a ranking row is not
// counted.
std::size_t candidates_in_play(const ReportInput& input) {
  return static_cast<std::size_t>(std::count_if(input.candidates.begin(), input.candidates.end(),
                                                [](const store::Candidate& c) { return !c.archived; }));
}

ReportMembers collect_report_members(const ReportInput& input) {
  ReportMembers members;
  // The first candidate of an id is the one a row names.
  std::unordered_map<std::string_view, const store::Candidate*> by_id;
  for (const auto& candidate : input.candidates) by_id.emplace(candidate.id, &candidate);
  std::unordered_set<std::string_view> placed;
  for (const auto& row : input.ranking.rows) {
    for (const auto& id : row.members) {
      auto found = by_id.find(id);
      // A ranking row may name an id that has no candidate; it is skipped, and the rest of the row
      // is still placed.
      if (found == by_id.end()) continue;
      placed.insert(found->first);
      // Archived candidates that a row names stay here with their position, and an id named by two
      // rows is placed twice.
      members.placed.emplace_back(&row, found->second);
    }
  }
  for (const auto& candidate : input.candidates) {
    // The test goes by id, so what a row has named cannot turn up again as unplaced or archived.
    if (placed.contains(candidate.id)) continue;
    (candidate.archived ? members.archived : members.unplaced).push_back(&candidate);
  }
  return members;
}

// Keys keep the order in which they are first met. Candidates with price, weight and then weight,
// battery give price, weight, battery. The set only answers whether a key is new.
std::vector<std::string> fact_columns(const std::vector<const store::Candidate*>& candidates) {
  std::vector<std::string> keys;
  std::set<std::string, std::less<>> seen;
  for (const auto* candidate : candidates) {
    for (const auto& attribute : candidate->attributes) {
      if (seen.insert(attribute.first).second) keys.push_back(attribute.first);
    }
  }
  return keys;
}

// Only machine-read values that nobody has reviewed count. An override or any other review state
// clears the mark.
bool is_unverified(const records::AttributeValue& value) {
  return !value.user_override && value.review_state == records::ReviewState::Unreviewed &&
         (value.source == records::ValueSource::Extracted || value.source == records::ValueSource::AiInferred);
}

namespace {

const char* certainty_word(kernel::RowKind kind) {
  switch (kind) {
    case kernel::RowKind::Resolved:
      return "settled";
    case kernel::RowKind::Tied:
      return "equal";
    case kernel::RowKind::Unresolved:
      return "unresolved";
    case kernel::RowKind::Conflicted:
      break;
  }
  return "contradictory";
}

const records::AttributeValue* attribute_of(const store::Candidate& candidate, const std::string& key) {
  for (const auto& attribute : candidate.attributes) {
    if (attribute.first == key) return &attribute.second;
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The cells must follow the header built in decision_csv: five fixed cells, one per entry of
// columns, then four closing cells. A null row means the candidate has no place in the ranking.
std::vector<std::string> candidate_cells(const kernel::RankRow* row, const store::Candidate& candidate,
                                         const std::vector<std::string>& columns) {
  std::vector<std::string> cells;
  if (row == nullptr) {
    cells.emplace_back();
    cells.emplace_back(candidate.archived ? "archived" : "never compared");
  } else {
    // A row with from 3 and to 5 prints 3-5; equal ends print one number.
    cells.push_back(row->from == row->to ? std::to_string(row->from)
                                         : std::to_string(row->from) + "-" + std::to_string(row->to));
    cells.emplace_back(certainty_word(row->kind));
  }
  cells.push_back(candidate.title);
  cells.push_back(candidate.subtitle.value_or(""));
  cells.emplace_back(stage_word(candidate.status));
  std::vector<std::string> unverified;
  std::vector<std::string> read_from;
  json::Array evidence;
  for (const auto& key : columns) {
    const records::AttributeValue* value = attribute_of(candidate, key);
    if (value == nullptr) {
      // An absent fact still takes an empty cell, or the later cells would slide under the wrong
      // headings.
      cells.emplace_back();
      continue;
    }
    cells.push_back(report_cell_value(*value));
    // An overridden value fills its own cell, but its source describes the replaced value, so it
    // is left out of the three source columns.
    if (value->user_override) continue;
    const std::string label = fact_label(key);
    if (is_unverified(*value)) unverified.push_back(label);
    if (value->provenance) {
      read_from.push_back(label + ": " + citation_source_text(*value->provenance, value->source_ref));
      // Evidence carries the raw key where read_from uses the label, because labels can coincide:
      // weight_kg and weight-kg both read Weight kg.
      evidence.push_back(json::Object{{"evidence", citation_location_json(*value->provenance, value->source_ref)},
                                      {"field", json::Value(key)}});
    } else if (value->source_ref) {
      read_from.push_back(label + ": " + *value->source_ref);
    }
  }
  cells.push_back(candidate.notes);
  cells.push_back(joined(unverified, "; "));
  cells.push_back(joined(read_from, "; "));
  json::Writer w;
  w.value(json::Value(std::move(evidence)));
  cells.push_back(w.take());
  return cells;
}

}  // namespace

std::string decision_csv(const ReportInput& input) {
  const ReportMembers members = collect_report_members(input);
  // The columns come from all three groups before any row is written, so every row has the same
  // width.
  const auto columns = fact_columns(members.in_report_order());
  std::vector<std::string> header{"position", "certainty", "title", "subtitle", "stage"};
  for (const auto& key : columns) header.push_back(fact_label(key));
  for (const char* name : {"notes", "unverified_fields", "read_from", "evidence_data"}) header.emplace_back(name);
  std::string text = write_csv(header);
  for (const auto& [row, candidate] : members.placed) text += write_csv(candidate_cells(row, *candidate, columns));
  for (const auto* candidate : members.unplaced) text += write_csv(candidate_cells(nullptr, *candidate, columns));
  for (const auto* candidate : members.archived) text += write_csv(candidate_cells(nullptr, *candidate, columns));
  return text;
}

ComposedReport compose_report(const ReportInput& input) {
  switch (input.format) {
    case ReportFormat::markdown:
      return {markdown_report(input), false};
    case ReportFormat::csv:
      return {decision_csv(input), false};
    case ReportFormat::pdf:
      break;
  }
  // The pdf format gets HTML text, and it is the one case where the flag is true.
  return {html_report(input), true};
}

}  // namespace kestrabel::exporting
