/*
 * Gives RankingGoal its JSON form and Pairing its names. Reading goes through a union whose "goal"
 * member picks the variant, while writing is done by hand in the codec. Both take the tag from
 * kernel::name, but the "k" member is spelled in each place, so a change to one needs the same
 * change in the other.
 */
#include "kestrabel/records/goal.hpp"

namespace kestrabel::records {
namespace {

// Holds what a shortlist reads from JSON until the factory turns it into a RankingGoal.
struct ShortlistFields {
  std::uint64_t k = 0;
};

const json::UnionForm<RankingGoal>& goal_form() {
  // Built before the union, which takes it as the shape of its one variant with a field.
  static const auto shortlist = json::RecordForm<ShortlistFields>::variant(
      "RankingGoal::Shortlist", {json::field<&ShortlistFields::k>("k")});
  using K = RankingGoal::Kind;
  static const json::UnionForm<RankingGoal> form(
      "goal", "RankingGoal",
      {
          json::unit_variant<RankingGoal>(kernel::name(K::PickOne), [] { return RankingGoal::pick_one(); }),
          json::variant<RankingGoal>(kernel::name(K::Shortlist), shortlist,
                                     [](ShortlistFields s) { return RankingGoal::shortlist(s.k); }),
          json::unit_variant<RankingGoal>(kernel::name(K::RankAll), [] { return RankingGoal::rank_all(); }),
          json::unit_variant<RankingGoal>(kernel::name(K::Explore), [] { return RankingGoal::explore(); }),
      });
  return form;
}

}  // namespace

template <>
const json::EnumForm<Pairing>& enum_form<Pairing>() {
  static const json::EnumForm<Pairing> form{
      {"by_name", Pairing::ByName},
      {"by_kind", Pairing::ByKind},
      {"by_index", Pairing::ByIndex},
  };
  return form;
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::RankingGoal;

Read<RankingGoal> Codec<RankingGoal>::read(Source& src) { return read_union(src, records::goal_form()); }

void Codec<RankingGoal>::write(Writer& w, const RankingGoal& value) {
  w.begin_object();
  w.member("goal", kernel::name(value.kind));
  // Only a shortlist has "k"; the other goals are written as the tag alone.
  if (value.kind == RankingGoal::Kind::Shortlist) w.member("k", value.k);
  w.end_object();
}

}  // namespace kestrabel::json
