#pragma once

// Judgement provenance: how one recorded answer was presented and consumed,
// stored as JSON beside the answer (never inside it). Append-only by the
// schema's triggers; at most one row per answer, the first one kept.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/records/imported.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

struct ItemViewing {
  std::string media;  // a media item's id, or the candidate's own for a text candidate
  records::MediaKind kind = records::MediaKind::Other;
  double coverage = 0;
  bool seen = false;
  bool operator==(const ItemViewing&) const = default;
};

struct SideViewing {
  std::string position;  // "A" or "B" as the window sends it
  std::string candidate;
  double coverage = 0;
  std::vector<ItemViewing> items;
  bool operator==(const SideViewing&) const = default;
};

struct OpenedInPlace {
  std::string candidate;
  std::string media;
  std::int64_t opened_at = 0;
  std::optional<std::int64_t> duration_ms;
  bool operator==(const OpenedInPlace&) const = default;
};

struct JudgementProvenance {
  std::optional<std::string> position_a;
  std::vector<SideViewing> sides;
  std::vector<OpenedInPlace> in_place;
  std::optional<json::Value> consumed_evidence;  // any JSON, kept in canonical order
  std::optional<json::Value> evidence_snapshot;
  bool operator==(const JudgementProvenance&) const = default;
};

// Counts over a decision's unretired answers whose provenance names side A.
struct Counterbalancing {
  std::uint64_t counterbalanced = 0;
  std::uint64_t decided = 0;
  std::uint64_t position_a_wins = 0;
  bool operator==(const Counterbalancing&) const = default;
};

// Inserts the provenance of an answer already inserted in the caller's
// transaction; a second one for the same event is dropped silently.
StoreResult<void> insert_judgement_provenance(Connection& connection, std::string_view event_id,
                                              const JudgementProvenance& provenance);
// None when the answer has none; Corrupt when it does not read.
StoreResult<std::optional<JudgementProvenance>> load_judgement_provenance(Connection& connection,
                                                                          std::string_view event_id);
// The stored provenance text of every answer of the decision that has one,
// by event id, unread: one statement for a caller that reads many, each with
// read_judgement_provenance.
StoreResult<std::map<std::string, std::string, std::less<>>> load_provenance_payloads(Connection& connection,
                                                                                     std::string_view decision_id);
// One stored provenance text, read as load_judgement_provenance reads it.
StoreResult<JudgementProvenance> read_judgement_provenance(std::string_view payload);
// Unreadable provenances and outcomes are passed over, never reported.
StoreResult<Counterbalancing> count_counterbalancing(Connection& connection, std::string_view decision_id);
// The side A a stored provenance text names, read as count_counterbalancing
// reads it: none when it names none or does not read as a provenance.
std::optional<std::string> provenance_position_a(std::string_view payload);
// Adds one answer whose provenance names side A; its outcome is none when it
// does not read.
void count_counterbalanced(Counterbalancing& counts, std::string_view position_a,
                           const std::optional<kernel::Outcome>& outcome);

}  // namespace kestrabel::store

namespace kestrabel::json {
template <>
struct Codec<store::ItemViewing> {
  static Read<store::ItemViewing> read(Source& src);
  static void write(Writer& w, const store::ItemViewing& value);
};
template <>
struct Codec<store::SideViewing> {
  static Read<store::SideViewing> read(Source& src);
  static void write(Writer& w, const store::SideViewing& value);
};
template <>
struct Codec<store::OpenedInPlace> {
  static Read<store::OpenedInPlace> read(Source& src);
  static void write(Writer& w, const store::OpenedInPlace& value);
};
template <>
struct Codec<store::JudgementProvenance> {
  static Read<store::JudgementProvenance> read(Source& src);
  static void write(Writer& w, const store::JudgementProvenance& value);
};
}  // namespace kestrabel::json
