/*
 * Gives a requirement, its test and their three enums a JSON form. The record tables stay in the
 * unnamed namespace and are reached through the codecs below, while the enum tables are
 * specialisations of a shared template. A codec hands its table to read_record or write_record,
 * which do the work; a failed read comes back in the Read result.
 */
#include "kestrabel/records/requirement.hpp"

namespace kestrabel::records {
namespace {

const json::RecordForm<RequirementTest>& test_form() {
  // Of the four fields, currency alone is marked defaulted, so a test counted in DAYS can leave it
  // out and still read.
  static const auto form = json::RecordForm<RequirementTest>::record(
      "RequirementTest", {
                             json::field<&RequirementTest::op>("op"),
                             json::field<&RequirementTest::amount>("amount"),
                             json::field<&RequirementTest::unit>("unit"),
                             json::field<&RequirementTest::currency>("currency", json::Presence::defaulted),
                         });
  return form;
}

const json::RecordForm<Requirement>& requirement_form() {
  // A requirement without marks or a test still reads, since both are marked defaulted; id, key
  // and rule are not.
  static const auto form = json::RecordForm<Requirement>::record(
      "Requirement", {
                         json::field<&Requirement::id>("id"),
                         json::field<&Requirement::key>("key"),
                         json::field<&Requirement::rule>("rule"),
                         json::field<&Requirement::marks>("marks", json::Presence::defaulted),
                         json::field<&Requirement::test>("test", json::Presence::defaulted),
                     });
  return form;
}

}  // namespace

// Stands outside the unnamed namespace because a template can be specialised only in a namespace
// that encloses it.
template <>
const json::EnumForm<RequirementMark>& enum_form<RequirementMark>() {
  static const json::EnumForm<RequirementMark> form{
      {"PASSES", RequirementMark::Passes},
      {"FAILS", RequirementMark::Fails},
  };
  return form;
}

// The strings are the stored spelling. Renaming one leaves texts already written with the old name
// unreadable, while the C++ enumerator can be renamed freely.
template <>
const json::EnumForm<RequirementOp>& enum_form<RequirementOp>() {
  static const json::EnumForm<RequirementOp> form{
      {"UNDER", RequirementOp::Under},
      {"AT_MOST", RequirementOp::AtMost},
      {"AT_LEAST", RequirementOp::AtLeast},
      {"OVER", RequirementOp::Over},
  };
  return form;
}

template <>
const json::EnumForm<RequirementUnit>& enum_form<RequirementUnit>() {
  static const json::EnumForm<RequirementUnit> form{
      {"MONEY", RequirementUnit::Money}, {"DAYS", RequirementUnit::Days},
      {"WEEKS", RequirementUnit::Weeks}, {"MONTHS", RequirementUnit::Months},
      {"YEARS", RequirementUnit::Years}, {"NUMBER", RequirementUnit::Number},
  };
  return form;
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::Requirement;
using records::RequirementTest;

// The unnamed namespace's table is still found as records::test_form, because its names are
// visible in the namespace around it.
Read<RequirementTest> Codec<RequirementTest>::read(Source& src) {
  return read_record(src, records::test_form());
}

void Codec<RequirementTest>::write(Writer& w, const RequirementTest& value) {
  write_record(w, records::test_form(), value);
}

Read<Requirement> Codec<Requirement>::read(Source& src) {
  return read_record(src, records::requirement_form());
}

void Codec<Requirement>::write(Writer& w, const Requirement& value) {
  write_record(w, records::requirement_form(), value);
}

}  // namespace kestrabel::json
