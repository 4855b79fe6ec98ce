/*
 * Describes the requirements of a decision: each Requirement joins a rule text with marks per
 * candidate and, optionally, a figure to test against. SetRequirements carries a list of them
 * inside a Command, and the codecs give their JSON form.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

enum class RequirementMark : std::uint8_t { Passes, Fails };
enum class RequirementOp : std::uint8_t { Under, AtMost, AtLeast, Over };
enum class RequirementUnit : std::uint8_t { Money, Days, Weeks, Months, Years, Number };

// The figure check of a requirement. The reader keeps whatever it is given;
// the invariants (finite amount, currency exactly for money) are checked when
// a list of requirements is validated.
struct RequirementTest {
  RequirementOp op = RequirementOp::Under;
  double amount = 0;
  // The defaults satisfy the invariants together: amount 0 is finite, and Number goes with no
  // currency.
  RequirementUnit unit = RequirementUnit::Number;
  std::optional<std::string> currency;

  // A NaN amount, which the reader may let through, makes a test unequal to its own copy, and so
  // the Requirement holding it.
  bool operator==(const RequirementTest&) const = default;
};

struct Requirement {
  std::string id;
  std::string key;
  std::string rule;
  // The list itself does not prevent two marks for one candidate, and its order counts when
  // requirements are compared.
  std::vector<std::pair<std::string, RequirementMark>> marks;  // (candidate, mark)
  std::optional<RequirementTest> test;

  bool operator==(const Requirement&) const = default;
};

template <>
const json::EnumForm<RequirementMark>& enum_form<RequirementMark>();
template <>
const json::EnumForm<RequirementOp>& enum_form<RequirementOp>();
template <>
const json::EnumForm<RequirementUnit>& enum_form<RequirementUnit>();

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::RequirementTest> {
  static Read<records::RequirementTest> read(Source& src);
  static void write(Writer& w, const records::RequirementTest& value);
};
template <>
struct Codec<records::Requirement> {
  static Read<records::Requirement> read(Source& src);
  static void write(Writer& w, const records::Requirement& value);
};
template <>
struct Codec<records::RequirementMark> : records::EnumCodec<records::RequirementMark> {};
template <>
struct Codec<records::RequirementOp> : records::EnumCodec<records::RequirementOp> {};
template <>
struct Codec<records::RequirementUnit> : records::EnumCodec<records::RequirementUnit> {};

}  // namespace kestrabel::json
