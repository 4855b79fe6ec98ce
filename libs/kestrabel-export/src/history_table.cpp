/*
 * Writes a decision's history as CSV, a header record and then a record for each row, and
 * separately condenses a snapshot's evidence into one line of references. Evidence JSON is parsed,
 * its path members are cut to names by reduce_paths, and it is written back before it enters its
 * cell; the other cells go to write_csv with the values the row holds.
 */
#include "kestrabel/export/history_table.hpp"

#include "kestrabel/export/citation.hpp"
#include "kestrabel/export/csv.hpp"
#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/json_write.hpp"

namespace kestrabel::exporting {

namespace {

// File paths at any depth become file names, so the exported file never
// carries the folders of the judge's machine.
void reduce_paths(json::Value& value) {
  // A bare string in an array has no key to judge it by and stays as it is; objects inside arrays
  // are still reached.
  if (value.is_array()) {
    for (auto& item : value.as_array()) reduce_paths(item);
    return;
  }
  if (!value.is_object()) return;
  for (auto& member : value.as_object()) {
    if (member.value.is_string()) {
      const std::string& key = member.name;
      if (key == "path" || key == "document") {
        member.value = json::Value(document_name_of(member.value.as_string()));
      } else if (key == "locator" || key == "source_ref") {
        member.value = json::Value(file_name_of(member.value.as_string()));
      }
    } else {
      reduce_paths(member.value);
    }
  }
}

std::string evidence_cell(const std::string& text) {
  auto parsed = json::parse(text);
  // Text that does not parse as JSON goes out unchanged.
  if (!parsed) return text;
  json::Value value = std::move(parsed).value();
  reduce_paths(value);
  json::Writer w;
  w.value(value);
  return w.take();
}

std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

// A locator for the field "price" of candidate c1 on the left gives "left/c1/price: " and the
// locator's file name, and entries are joined by "; ". Malformed sides or items and empty locators
// are skipped, while a missing side, id or field leaves its place in the entry blank.
std::string evidence_refs_of(const json::Value& snapshot) {
  std::string out;
  const json::Value* sides = snapshot.is_object() ? snapshot.find("candidates") : nullptr;
  if (sides == nullptr || !sides->is_array()) return out;
  for (const auto& side : sides->as_array()) {
    const std::string side_name = text_member(side, "side");
    const std::string candidate = text_member(side, "candidate_id");
    const json::Value* items = side.is_object() ? side.find("evidence") : nullptr;
    if (items == nullptr || !items->is_array()) continue;
    for (const auto& item : items->as_array()) {
      const json::Value* locator = item.is_object() ? item.find("locator") : nullptr;
      if (locator == nullptr || !locator->is_string() || locator->as_string().empty()) continue;
      if (!out.empty()) out += "; ";
      out += side_name + "/" + candidate + "/" + text_member(item, "field") + ": " + file_name_of(locator->as_string());
    }
  }
  return out;
}

std::string history_table(const std::vector<HistoryRow>& rows) {
  // The twenty column names here and the twenty cells in the loop pair up by position, so a column
  // must be added at the same place in both.
  std::string text = write_csv({"step", "when", "state", "action", "subject", "event_id", "left_candidate_id",
                                "right_candidate_id", "judge", "judge_kind", "source", "criterion_version", "blind",
                                "coverage_left", "coverage_right", "source_opens", "evidence_refs", "evidence_data",
                                "inference", "notes"});
  for (const auto& row : rows) {
    text += write_csv({std::to_string(row.step), std::to_string(row.when), row.state, row.action, row.subject,
                       row.event_id, row.left_candidate_id, row.right_candidate_id, row.judge, row.judge_kind,
                       row.source, row.criterion_version, row.blind, row.coverage_left, row.coverage_right,
                       row.source_opens, row.evidence_refs, evidence_cell(row.evidence_data), row.inference, row.notes});
  }
  return text;
}

}  // namespace kestrabel::exporting
