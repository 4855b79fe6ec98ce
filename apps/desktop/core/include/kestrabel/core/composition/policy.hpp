#pragma once

// A decision's composition rule (Policy) and the Slice by which a rule names
// evidence, with the rule's three JSON forms:
//   - the read form (read_policy): an object tagged by "policy" anywhere
//     among its members, or an array of the tag followed by the fields;
//   - the text form (write_policy): "policy" first, then the fields in
//     declaration order;
//   - the value form (policy_to_value): the same members as a free value,
//     which every writer writes with its keys in ascending byte order (so
//     in_order is stored {"order":[...],"policy":"in_order"}).
// Both written texts read back to the same rule.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/records/senses.hpp"

namespace kestrabel::core::composition {

// The kinds of material a judge takes in: the records' own type, with its
// names ("TEXT" in JSON, "text" in layer keys) and JSON form.
using Sense = records::Sense;
using records::sense_form;
using records::sense_key_name;
using records::sense_name;
using records::sense_of_key_name;

// One sense, or a list of senses kept exactly as given (order, repeats and
// emptiness included).
struct Slice {
  std::variant<Sense, std::vector<Sense>> form;

  static Slice one(Sense s) { return Slice{s}; }
  static Slice list(std::vector<Sense> senses) { return Slice{std::move(senses)}; }
  bool operator==(const Slice&) const = default;
};

// The key of the layer a slice reaches: one sense gives its key name; a
// list gives the key names sorted in byte order, each once, joined by "+";
// the empty list gives "everything".
std::string layer_key(const Slice& slice);

struct Policy;

struct Unanimous {
  bool operator==(const Unanimous&) const = default;
};
struct Majority {
  bool operator==(const Majority&) const = default;
};
struct Weighted {
  std::vector<std::pair<Slice, std::uint32_t>> weights;  // in the order given
  bool operator==(const Weighted&) const = default;
};
struct InOrder {
  std::vector<Slice> order;  // highest priority first
  bool operator==(const InOrder&) const = default;
};
// A veto owns its nested rule; copies are deep. Invariant: `then` is never
// null.
struct Veto {
  Slice sense;
  std::unique_ptr<Policy> then;

  Veto(Slice s, Policy p);
  Veto(const Veto& other);
  Veto(Veto&&) noexcept = default;
  Veto& operator=(const Veto& other);
  Veto& operator=(Veto&&) noexcept = default;
  ~Veto();
  bool operator==(const Veto& other) const;
};

struct Policy {
  std::variant<Unanimous, Majority, Weighted, InOrder, Veto> rule;

  bool is_unanimous() const { return std::holds_alternative<Unanimous>(rule); }
  bool operator==(const Policy&) const = default;
};

// "unanimous", "majority", "weighted", "in_order", "veto".
std::string_view policy_tag(const Policy& policy);

// The read form; refusals are the JSON reader's texts.
json::Read<Policy> read_policy(json::Source& src);
json::Read<Policy> read_policy(const json::Value& value);
json::Read<Slice> read_slice(json::Source& src);
json::Read<std::vector<std::pair<Slice, std::uint32_t>>> read_policy_weights(json::Source& src);
json::Read<std::vector<Slice>> read_policy_order(json::Source& src);

// The text form, appended to `w`.
void write_policy(json::Writer& w, const Policy& policy);

// The value form.
json::Value policy_to_value(const Policy& policy);
json::Value slice_to_value(const Slice& slice);
json::Value sense_to_value(Sense sense);

// The refusal of a value that is neither one sense nor a list of senses.
inline constexpr std::string_view slice_refusal = "data did not match any variant of untagged enum Slice";

}  // namespace kestrabel::core::composition

namespace kestrabel::json {

template <>
struct Codec<core::composition::Slice> {
  static Read<core::composition::Slice> read(Source& src) { return core::composition::read_slice(src); }
  static void write(Writer& w, const core::composition::Slice& s);
};
template <>
struct Codec<core::composition::Policy> {
  static Read<core::composition::Policy> read(Source& src) { return core::composition::read_policy(src); }
  static void write(Writer& w, const core::composition::Policy& p) { core::composition::write_policy(w, p); }
};

}  // namespace kestrabel::json
