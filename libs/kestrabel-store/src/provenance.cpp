/*
 * Stores the viewing details kept for a judgement as JSON, one row per event, and counts from them
 * how often the candidate at side A was preferred. The forms in the json namespace describe each
 * record once, and the Codec methods hand them to the shared reader and writer. Inserting and
 * loading whole records go through those codecs. Counting reads the same payloads through a second
 * form that checks the two free values without building them, then sets each side-A candidate
 * against the outcome of its event.
 */
#include "kestrabel/store/provenance.hpp"

#include <functional>
#include <unordered_map>

#include "columns.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/records/answers.hpp"

namespace kestrabel::json {

using store::ItemViewing;
using store::JudgementProvenance;
using store::OpenedInPlace;
using store::SideViewing;

namespace {

// Built on the first call and then shared, like the other forms here; C++ guarantees that threads
// racing on that call still build it once. One form serves both reading and writing, so the names
// cannot drift apart. `seen` is the only member marked as defaulted.
const RecordForm<ItemViewing>& item_form() {
  static const auto form = RecordForm<ItemViewing>::record(
      "ItemViewing", {
                         field<&ItemViewing::media>("media"),
                         field<&ItemViewing::kind>("kind"),
                         field<&ItemViewing::coverage>("coverage"),
                         field<&ItemViewing::seen>("seen", Presence::defaulted),
                     });
  return form;
}

const RecordForm<SideViewing>& side_form() {
  static const auto form = RecordForm<SideViewing>::record("SideViewing", {
                                                                              field<&SideViewing::position>("position"),
                                                                              field<&SideViewing::candidate>("candidate"),
                                                                              field<&SideViewing::coverage>("coverage"),
                                                                              field<&SideViewing::items>("items"),
                                                                          });
  return form;
}

const RecordForm<OpenedInPlace>& opened_form() {
  static const auto form = RecordForm<OpenedInPlace>::record(
      "OpenedInPlace", {
                           field<&OpenedInPlace::candidate>("candidate"),
                           field<&OpenedInPlace::media>("media"),
                           field<&OpenedInPlace::opened_at>("opened_at"),
                           field<&OpenedInPlace::duration_ms>("duration_ms", Presence::defaulted),
                       });
  return form;
}

// Every member may be missing, from the object and from the end of the array
// form alike.
const RecordForm<JudgementProvenance>& provenance_form() {
  static const auto form = RecordForm<JudgementProvenance>::record(
      "JudgementProvenance",
      {
          field<&JudgementProvenance::position_a>("position_a", Presence::defaulted),
          field<&JudgementProvenance::sides>("sides", Presence::defaulted),
          field<&JudgementProvenance::in_place>("in_place", Presence::defaulted),
          field<&JudgementProvenance::consumed_evidence>("consumed_evidence", Presence::defaulted),
          field<&JudgementProvenance::evidence_snapshot>("evidence_snapshot", Presence::defaulted),
      });
  return form;
}

// A free value read for its validity alone: it accepts exactly what
// Codec<std::optional<Value>> accepts, and builds nothing.
struct ValidatedOnly {
  // An error from skip_value is passed on, so a malformed value still fails the whole record. A
  // well-formed one comes back as absent, so a record read this way must not be written back or
  // asked for those two values.
  static Read<std::optional<Value>> read(Source& src) {
    KESTRABEL_TRY_VOID(src.skip_value());
    return std::optional<Value>();
  }
};

// provenance_form with the two free values left unbuilt: what the
// counterbalancing counts read, since they look at side A alone.
const RecordForm<JudgementProvenance>& side_a_form() {
  // Names, order and presence must stay in step with provenance_form. If they part, a payload that
  // loads whole could fail here, and its event would drop out of the counts without an error.
  static const auto form = RecordForm<JudgementProvenance>::record(
      "JudgementProvenance",
      {
          field<&JudgementProvenance::position_a>("position_a", Presence::defaulted),
          field<&JudgementProvenance::sides>("sides", Presence::defaulted),
          field<&JudgementProvenance::in_place>("in_place", Presence::defaulted),
          field<&JudgementProvenance::consumed_evidence, ValidatedOnly>("consumed_evidence", Presence::defaulted),
          field<&JudgementProvenance::evidence_snapshot, ValidatedOnly>("evidence_snapshot", Presence::defaulted),
      });
  return form;
}

}  // namespace

Read<ItemViewing> Codec<ItemViewing>::read(Source& src) { return read_record(src, item_form()); }
void Codec<ItemViewing>::write(Writer& w, const ItemViewing& value) { write_record(w, item_form(), value); }
Read<SideViewing> Codec<SideViewing>::read(Source& src) { return read_record(src, side_form()); }
void Codec<SideViewing>::write(Writer& w, const SideViewing& value) { write_record(w, side_form(), value); }
Read<OpenedInPlace> Codec<OpenedInPlace>::read(Source& src) { return read_record(src, opened_form()); }
void Codec<OpenedInPlace>::write(Writer& w, const OpenedInPlace& value) { write_record(w, opened_form(), value); }
Read<JudgementProvenance> Codec<JudgementProvenance>::read(Source& src) {
  auto read = read_record(src, provenance_form());
  if (!read) return read;
  // A JSON null held in either value reads back as absent.
  JudgementProvenance provenance = std::move(read).value();
  if (provenance.consumed_evidence && provenance.consumed_evidence->is_null()) provenance.consumed_evidence.reset();
  if (provenance.evidence_snapshot && provenance.evidence_snapshot->is_null()) provenance.evidence_snapshot.reset();
  return provenance;
}
void Codec<JudgementProvenance>::write(Writer& w, const JudgementProvenance& value) {
  write_record(w, provenance_form(), value);
}

}  // namespace kestrabel::json

namespace kestrabel::store {

// The first record for an event stands: a second insert with the same `event_id` changes neither
// payload nor time and still reports success. The caller cannot tell the two cases apart from the
// result.
StoreResult<void> insert_judgement_provenance(Connection& connection, std::string_view event_id,
                                              const JudgementProvenance& provenance) {
  const std::string payload = detail::write_json_column(provenance);
  KESTRABEL_TRY(auto statement,
                connection.prepare("INSERT INTO judgement_provenance (event_id, payload_json, recorded_at)"
                                   " VALUES (?1, ?2, ?3) ON CONFLICT(event_id) DO NOTHING"));
  KESTRABEL_TRY_VOID(statement.bind_all(event_id, payload, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

// No row gives an empty optional, whereas a stored payload that does not parse gives an error, so
// a damaged record is not taken for a missing one.
StoreResult<std::optional<JudgementProvenance>> load_judgement_provenance(Connection& connection,
                                                                          std::string_view event_id) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT payload_json FROM judgement_provenance WHERE event_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(event_id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<JudgementProvenance>();
  KESTRABEL_TRY(std::string payload, statement.text(0));
  KESTRABEL_TRY(JudgementProvenance provenance, read_judgement_provenance(payload));
  return std::optional<JudgementProvenance>(std::move(provenance));
}

// Returns the stored texts unparsed, so one unreadable payload does not stop the rest from
// loading. Retired events are included, unlike in count_counterbalancing.
StoreResult<std::map<std::string, std::string, std::less<>>> load_provenance_payloads(Connection& connection,
                                                                                     std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT p.event_id, p.payload_json FROM judgement_provenance p"
                                                   " JOIN preference_events e ON e.id = p.event_id"
                                                   " WHERE e.decision_id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  std::map<std::string, std::string, std::less<>> payloads;
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return payloads;
    KESTRABEL_TRY(std::string event_id, statement.text(0));
    KESTRABEL_TRY(std::string payload, statement.text(1));
    payloads.emplace(std::move(event_id), std::move(payload));
  }
}

StoreResult<JudgementProvenance> read_judgement_provenance(std::string_view payload) {
  return detail::read_json_column<JudgementProvenance>(payload);
}

// Goes through the events of the decision that have a provenance and are not retired, and tallies
// those whose payload names a side A. The others are left out of all the counts, not just the
// wins. A failing statement ends it with an error; unreadable JSON in a row does not.
StoreResult<Counterbalancing> count_counterbalancing(Connection& connection, std::string_view decision_id) {
  KESTRABEL_TRY(auto statement,
                connection.prepare("SELECT e.outcome_json, p.payload_json FROM judgement_provenance p"
                                   " JOIN preference_events e ON e.id = p.event_id"
                                   " WHERE e.decision_id = ?1"
                                   " AND NOT EXISTS (SELECT 1 FROM retired_events r WHERE r.event_id = e.id)"
                                   " ORDER BY e.seq"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  Counterbalancing counts;
  // Outcome texts repeat (one per candidate and kind): each is read once.
  std::unordered_map<std::string, std::optional<kernel::Outcome>, kernel::TextHash, std::equal_to<>> outcomes;
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return counts;
    // Both views belong to the current row and are used up before the next step. The outcome text
    // is copied into a string when it becomes a key, since the map outlives the row.
    KESTRABEL_TRY(std::string_view outcome_json, statement.text_view(0));
    KESTRABEL_TRY(std::string_view payload, statement.text_view(1));
    const std::optional<std::string> position_a = provenance_position_a(payload);
    if (!position_a) continue;
    // The transparent hash and comparison let the view be looked up without building a string
    // first.
    auto known = outcomes.find(outcome_json);
    if (known == outcomes.end()) {
      auto read = detail::read_json_column<kernel::Outcome>(outcome_json);
      // A text that fails to read is stored as an empty optional, so it is not parsed again when
      // it repeats. Its events still count as counterbalanced, but not as decided.
      known = outcomes.emplace(std::string(outcome_json), read.ok() ? std::optional(std::move(read).value()) : std::nullopt)
                  .first;
    }
    count_counterbalanced(counts, *position_a, known->second);
  }
}

// An unreadable payload and one without `position_a` give the same empty result, so callers cannot
// tell them apart.
std::optional<std::string> provenance_position_a(std::string_view payload) {
  // Side A is all that is read; a payload that does not read as a provenance
  // names none, as when it is read whole.
  auto provenance = json::read_body_with(payload, [](json::Source& s) { return json::read_record(s, json::side_a_form()); });
  if (!provenance.ok()) return std::nullopt;
  return std::move(provenance->position_a);
}

// Each counter covers part of the one before it: from zeroed counts, position_a_wins <= decided <=
// counterbalanced. With 'x' at side A, three events whose outcomes are preferred 'x', preferred
// 'y' and some other kind give 3 counterbalanced, 2 decided and 1 win.
void count_counterbalanced(Counterbalancing& counts, std::string_view position_a,
                           const std::optional<kernel::Outcome>& outcome) {
  ++counts.counterbalanced;
  if (!outcome || outcome->kind != kernel::Outcome::Kind::Preferred) return;
  ++counts.decided;
  if (outcome->candidate == position_a) ++counts.position_a_wins;
}

}  // namespace kestrabel::store
