#pragma once

#include <cstdint>

#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

// The kernel's ranking goal; its JSON form lives here.
using kernel::RankingGoal;

// How an item of one candidate is matched to an item of another; a decision
// keeps an ordered list of these, the first rule that finds a match winning.
enum class Pairing : std::uint8_t { ByName, ByKind, ByIndex };

template <>
const json::EnumForm<Pairing>& enum_form<Pairing>();

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::RankingGoal> {
  static Read<records::RankingGoal> read(Source& src);
  static void write(Writer& w, const records::RankingGoal& value);
};
template <>
struct Codec<records::Pairing> : records::EnumCodec<records::Pairing> {};

}  // namespace kestrabel::json
