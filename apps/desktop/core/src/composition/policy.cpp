/*
 * Reads policies and slices from JSON, writes them as streamed JSON or JSON values, and gives
 * slices their layer keys. A policy is one rule out of a variant, tagged by its "policy" member; a
 * veto carries a further policy, so writing and converting recurse. Reading goes through one
 * shared union form. The tags and member names are spelled out in policy_tag, the form,
 * write_policy and policy_to_value, which therefore have to change together.
 */
#include "kestrabel/core/composition/policy.hpp"

#include <algorithm>

namespace kestrabel::core::composition {

// Slices with the same senses share a key, whatever their order or repeats: names b, a, b sort to
// a, b, b, lose the repeat and join as "a+b". A list of one sense gets the same key as that sense
// alone. layer_key_of follows the same steps on strings, so changing one makes the keys differ.
std::string layer_key(const Slice& slice) {
  if (const Sense* one = std::get_if<Sense>(&slice.form)) return std::string(sense_key_name(*one));
  std::vector<std::string_view> names;
  for (Sense s : std::get<std::vector<Sense>>(slice.form)) names.push_back(sense_key_name(s));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return "everything";
  std::string key;
  for (std::string_view n : names) {
    if (!key.empty()) key += '+';
    key += n;
  }
  return key;
}

Veto::Veto(Slice s, Policy p) : sense(std::move(s)), then(std::make_unique<Policy>(std::move(p))) {}
// Copies the nested policy itself, so two vetoes never share one; other.then must not be null.
Veto::Veto(const Veto& other) : sense(other.sense), then(std::make_unique<Policy>(*other.then)) {}
Veto& Veto::operator=(const Veto& other) {
  if (this != &other) {
    sense = other.sense;
    // The copy is complete before the old policy is released.
    then = std::make_unique<Policy>(*other.then);
  }
  return *this;
}
Veto::~Veto() = default;
// Compares the nested policies by content, down the whole chain, not by pointer.
bool Veto::operator==(const Veto& other) const { return sense == other.sense && *then == *other.then; }

// The tag is picked by the variant's index, so the array must follow the order of the rule's
// alternatives: index 3 gives "in_order".
std::string_view policy_tag(const Policy& policy) {
  static constexpr std::string_view tags[] = {"unanimous", "majority", "weighted", "in_order", "veto"};
  return tags[policy.rule.index()];
}

namespace {

// The members of a veto as they are read, with the nested policy held by value; the form then
// moves both into Veto, which puts the policy on the heap.
struct VetoFields {
  Slice sense;
  Policy then;
};

// A rule without fields: whatever else the object or array holds is ignored.
template <class Rule>
json::Variant<Policy> fieldless(std::string_view tag) {
  return json::Variant<Policy>{tag, [](json::Source& s) -> json::Read<Policy> {
                                 // The value still has to be consumed, so that the source moves
                                 // past it.
                                 KESTRABEL_TRY_VOID(s.skip_value());
                                 return Policy{Rule{}};
                               }};
}

const json::UnionForm<Policy>& policy_form() {
  static const auto weighted = json::RecordForm<Weighted>::variant(
      "Policy::Weighted", {json::field<&Weighted::weights>("weights")});
  static const auto in_order =
      json::RecordForm<InOrder>::variant("Policy::InOrder", {json::field<&InOrder::order>("order")});
  static const auto veto = json::RecordForm<VetoFields>::variant(
      "Policy::Veto", {json::field<&VetoFields::sense>("sense"), json::field<&VetoFields::then>("then")});
  // The order of the variants is the order of the names in the
  // unknown-rule refusal.
  static const json::UnionForm<Policy> form(
      "policy", "Policy",
      {
          fieldless<Unanimous>("unanimous"),
          fieldless<Majority>("majority"),
          json::variant<Policy>("weighted", weighted, [](Weighted w) { return Policy{std::move(w)}; }),
          json::variant<Policy>("in_order", in_order, [](InOrder o) { return Policy{std::move(o)}; }),
          json::variant<Policy>("veto", veto,
                                [](VetoFields v) { return Policy{Veto(std::move(v.sense), std::move(v.then))}; }),
      });
  return form;
}

}  // namespace

json::Read<Policy> read_policy(json::Source& src) { return json::read_union(src, policy_form()); }

json::Read<Policy> read_policy(const json::Value& value) {
  json::ValueSource src(value);
  return read_policy(src);
}

// A Slice is tried as one sense, then as a list of senses, on the value
// buffered whole; neither gives the one Slice refusal.
json::Read<Slice> read_slice(json::Source& src) {
  // Buffered because a source is used up by reading, and the second attempt needs the value from
  // its start.
  KESTRABEL_TRY(json::Value value, src.read_value());
  {
    json::ValueSource one(value, src.options());
    auto sense = json::read_enum(one, sense_form());
    if (sense) return Slice::one(*sense);
  }
  {
    json::ValueSource many(value, src.options());
    auto senses = json::Codec<std::vector<Sense>>::read(many);
    if (senses) return Slice::list(std::move(senses).value());
  }
  return fail(src.placed(json::Error(std::string(slice_refusal))));
}

json::Read<std::vector<std::pair<Slice, std::uint32_t>>> read_policy_weights(json::Source& src) {
  return json::Codec<std::vector<std::pair<Slice, std::uint32_t>>>::read(src);
}

json::Read<std::vector<Slice>> read_policy_order(json::Source& src) {
  return json::Codec<std::vector<Slice>>::read(src);
}

void write_policy(json::Writer& w, const Policy& policy) {
  w.begin_object();
  w.member("policy", policy_tag(policy));
  // Unanimous and Majority match no branch, so their object holds the tag alone, as in
  // {"policy":"majority"}.
  std::visit(
      [&w](const auto& rule) {
        using R = std::decay_t<decltype(rule)>;
        if constexpr (std::is_same_v<R, Weighted>) {
          w.member("weights", rule.weights);
        } else if constexpr (std::is_same_v<R, InOrder>) {
          w.member("order", rule.order);
        } else if constexpr (std::is_same_v<R, Veto>) {
          w.member("sense", rule.sense);
          w.key("then");
          write_policy(w, *rule.then);
        }
      },
      policy.rule);
  w.end_object();
}

// Takes sense_name, not the sense_key_name that layer keys are made of.
json::Value sense_to_value(Sense sense) { return json::Value(sense_name(sense)); }

// Keeps the slice's form: a list stays an array even with one sense, and its order and repeats
// survive, unlike in layer_key.
json::Value slice_to_value(const Slice& slice) {
  if (const Sense* one = std::get_if<Sense>(&slice.form)) return sense_to_value(*one);
  json::Array list;
  for (Sense s : std::get<std::vector<Sense>>(slice.form)) list.push_back(sense_to_value(s));
  return json::Value(std::move(list));
}

json::Value policy_to_value(const Policy& policy) {
  json::Object members;
  members.push_back({"policy", json::Value(policy_tag(policy))});
  std::visit(
      [&members](const auto& rule) {
        using R = std::decay_t<decltype(rule)>;
        if constexpr (std::is_same_v<R, Weighted>) {
          json::Array pairs;
          for (const auto& [slice, weight] : rule.weights) {
            // Each weight becomes a two-element array, the slice first.
            pairs.push_back(json::Value(json::Array{slice_to_value(slice), json::Value(weight)}));
          }
          members.push_back({"weights", json::Value(std::move(pairs))});
        } else if constexpr (std::is_same_v<R, InOrder>) {
          json::Array order;
          for (const auto& slice : rule.order) order.push_back(slice_to_value(slice));
          members.push_back({"order", json::Value(std::move(order))});
        } else if constexpr (std::is_same_v<R, Veto>) {
          members.push_back({"sense", slice_to_value(rule.sense)});
          // The nested policy has already been through canonical() when it is put in here.
          members.push_back({"then", policy_to_value(*rule.then)});
        }
      },
      policy.rule);
  return json::Value(std::move(members)).canonical();
}

}  // namespace kestrabel::core::composition

namespace kestrabel::json {

// Writes the two shapes that read_slice tries: a lone sense or an array.
void Codec<core::composition::Slice>::write(Writer& w, const core::composition::Slice& s) {
  if (const auto* one = std::get_if<core::composition::Sense>(&s.form)) {
    Codec<core::composition::Sense>::write(w, *one);
    return;
  }
  w.write(std::get<std::vector<core::composition::Sense>>(s.form));
}

}  // namespace kestrabel::json
