/*
 * Checks how requirements and their measurable tests are read from JSON, with one table for each
 * type. Each row goes through the probe, and its answer must match the written record or the
 * refusal to the letter.
 */
#include "probe_cases.hpp"

namespace kestrabel::records::testing {
namespace {

// Marks and test may be left out, which gives an empty list and null, but null for marks is
// refused. With three required members first, ["r","k","x"] is the shortest array that passes.
// Marks are pairs of candidate and verdict, so {"c":"PASSES"} is refused although it holds the
// same facts. When id and key are both missing, the error names id.
constexpr Case kRequirement[] = {
    {"Requirement", S, R"({"id":"r","key":"price","rule":"under 10"})",
     R"({"ok":{"id":"r","key":"price","rule":"under 10","marks":[],"test":null}})"},
    {"Requirement", S, R"({"test":null,"rule":"x","key":"k","id":"r","marks":[["c1","PASSES"],["c2","FAILS"]]})",
     R"({"ok":{"id":"r","key":"k","rule":"x","marks":[["c1","PASSES"],["c2","FAILS"]],"test":null}})"},
    {"Requirement", S, R"({"id":"r","key":"k","rule":"x","test":{"op":"AT_MOST","amount":5,"unit":"MONEY","currency":"GBP"}})",
     R"({"ok":{"id":"r","key":"k","rule":"x","marks":[],"test":{"op":"AT_MOST","amount":5.0,"unit":"MONEY","currency":"GBP"}}})"},
    {"Requirement", O, R"({"id":"r","key":"k","rule":"x","marks":null})",
     R"({"err":"invalid type: null, expected a sequence"})"},
    {"Requirement", O, R"({"id":"r","key":"k"})", R"({"err":"missing field `rule`"})"},
    {"Requirement", O, R"({"rule":"x"})", R"({"err":"missing field `id`"})"},
    {"Requirement", O, R"({"id":"r","key":"k","rule":"x","marks":[["c","PASSES","x"]]})",
     R"({"err":"invalid length 3, expected 2 elements in sequence"})"},
    {"Requirement", O, R"({"id":"r","key":"k","rule":"x","marks":[{"c":"PASSES"}]})",
     R"({"err":"invalid type: map, expected a tuple of size 2"})"},
    {"Requirement", O, R"({"id":"r","key":"k","rule":"x","marks":[["c"]]})",
     R"({"err":"invalid length 1, expected a tuple of size 2"})"},
    {"Requirement", O, R"({"id":"r","key":"k","rule":"x","marks":[["c","passes"]]})",
     R"({"err":"unknown variant `passes`, expected `PASSES` or `FAILS`"})"},
    {"Requirement", S, R"(["r","k","x"])", R"({"ok":{"id":"r","key":"k","rule":"x","marks":[],"test":null}})"},
    {"Requirement", O, R"(["r","k"])", R"({"err":"invalid length 2, expected struct Requirement with 5 elements"})"},
    {"Requirement", O, R"(["r","k","x",[],null,1])", R"({"err":"invalid length 6, expected 5 elements in sequence"})"},
    {"Requirement", O, R"("r")", R"({"err":"invalid type: string \"r\", expected struct Requirement"})"},
};

// The amount is a 64-bit float, so 3 comes back as 3.0 and 1e300 as 1e+300, and null is refused.
// Currency is optional free text: the last row keeps "gbp" in lower case and accepts it beside
// DAYS, so reading does not check it against the unit. That row also shows that an enum given as a
// map accepts an empty map as its value, where the plain name is the usual form.
constexpr Case kTest[] = {
    {"RequirementTest", S, R"({"op":"UNDER","amount":3,"unit":"WEEKS"})",
     R"({"ok":{"op":"UNDER","amount":3.0,"unit":"WEEKS","currency":null}})"},
    {"RequirementTest", S, R"(["OVER",1e300,"NUMBER"])",
     R"({"ok":{"op":"OVER","amount":1e+300,"unit":"NUMBER","currency":null}})"},
    {"RequirementTest", O, R"({"op":"UNDER","amount":null,"unit":"DAYS"})",
     R"({"err":"invalid type: null, expected f64"})"},
    {"RequirementTest", O, R"({"op":"UNDER","unit":"DAYS"})", R"({"err":"missing field `amount`"})"},
    {"RequirementTest", O, R"(["UNDER",1])", R"({"err":"invalid length 2, expected struct RequirementTest with 4 elements"})"},
    {"RequirementTest", O, R"(["UNDER",1,"DAYS",null,2])", R"({"err":"invalid length 5, expected 4 elements in sequence"})"},
    {"RequirementTest", O, R"({"op":"below","amount":1,"unit":"DAYS"})",
     R"({"err":"unknown variant `below`, expected one of `UNDER`, `AT_MOST`, `AT_LEAST`, `OVER`"})"},
    {"RequirementTest", O, R"({"op":"UNDER","amount":1,"unit":"HOURS"})",
     R"({"err":"unknown variant `HOURS`, expected one of `MONEY`, `DAYS`, `WEEKS`, `MONTHS`, `YEARS`, `NUMBER`"})"},
    {"RequirementTest", O, R"({"op":{"UNDER":{}},"amount":1,"unit":"DAYS","currency":"gbp"})",
     R"({"ok":{"op":"UNDER","amount":1.0,"unit":"DAYS","currency":"gbp"}})"},
};

TEST(RecordsRequirements, Requirement) { check_cases(kRequirement); }
TEST(RecordsRequirements, Test) { check_cases(kTest); }

}  // namespace
}  // namespace kestrabel::records::testing
