/*
 * Checks how a ranking goal and a pairing are read from JSON, with each row giving a type name, an
 * input and the expected value or error text. A goal is an object or array whose tag selects the
 * other members, while a pairing is a plain name. Both tables are run by check_cases, and the
 * messages must match exactly.
 */
#include "probe_cases.hpp"

namespace kestrabel::records::testing {
namespace {

// The tag may follow its members, so {"k":3,"goal":"shortlist"} works. An object may carry a "k"
// that its goal does not use, and it is dropped; the array form refuses the same surplus, as in
// ["pick_one",1]. "k" must be written as an integer from 0 to 18446744073709551615: 3.0 is refused
// although it is whole. {"goal":1,"k":2} stands here twice with different second fields, read as
// shortlist in one row and refused in the other.
constexpr Case kGoal[] = {
    {"RankingGoal", S, R"({"k":3,"goal":"shortlist"})", R"({"ok":{"goal":"shortlist","k":3}})"},
    {"RankingGoal", S, R"({"goal":"rank_all","k":3})", R"({"ok":{"goal":"rank_all"}})"},
    {"RankingGoal", S, R"({"goal":"pick_one"})", R"({"ok":{"goal":"pick_one"}})"},
    {"RankingGoal", S, R"({"goal":"shortlist","k":0})", R"({"ok":{"goal":"shortlist","k":0}})"},
    {"RankingGoal", S, R"({"goal":"shortlist","k":18446744073709551615})",
     R"({"ok":{"goal":"shortlist","k":18446744073709551615}})"},
    {"RankingGoal", O, R"({"goal":"shortlist"})", R"({"err":"missing field `k`"})"},
    {"RankingGoal", O, R"({"goal":"shortlist","k":3,"k":4})", R"({"err":"duplicate field `k`"})"},
    {"RankingGoal", O, R"({"goal":"shortlist","k":3.0})", R"({"err":"invalid type: floating point `3.0`, expected u64"})"},
    {"RankingGoal", O, R"({"goal":"shortlist","k":-1})", R"({"err":"invalid value: integer `-1`, expected u64"})"},
    {"RankingGoal", O, R"({"goal":"shortlist","k":"3"})", R"({"err":"invalid type: string \"3\", expected u64"})"},
    {"RankingGoal", S, R"(["shortlist",3])", R"({"ok":{"goal":"shortlist","k":3}})"},
    {"RankingGoal", S, R"(["explore"])", R"({"ok":{"goal":"explore"}})"},
    {"RankingGoal", O, R"(["pick_one",1])", R"({"err":"invalid length 1, expected 0 elements in sequence"})"},
    {"RankingGoal", O, R"(["shortlist"])",
     R"({"err":"invalid length 0, expected struct variant RankingGoal::Shortlist with 1 element"})"},
    {"RankingGoal", O, R"(["shortlist",3,4])", R"({"err":"invalid length 2, expected 1 element in sequence"})"},
    {"RankingGoal", O, R"([])", R"({"err":"missing field `goal`"})"},
    {"RankingGoal", O, R"("pick_one")",
     R"({"err":"invalid type: string \"pick_one\", expected internally tagged enum RankingGoal"})"},
    {"RankingGoal", O, R"({"goal":"top"})",
     R"({"err":"unknown variant `top`, expected one of `pick_one`, `shortlist`, `rank_all`, `explore`"})"},
    {"RankingGoal", O, R"({"goal":1,"k":2})", R"({"ok":{"goal":"shortlist","k":2}})"},
    {"RankingGoal", O, R"({"goal":4})", R"({"err":"invalid value: integer `4`, expected variant index 0 <= i < 4"})"},
    {"RankingGoal", S, R"({"goal":1,"k":2})",
     R"({"err":"invalid type: integer `1`, expected variant identifier at line 1 column 9"})"},
};

// A name may also be the single key of an object with an empty value, so {"by_kind":{}} equals
// "by_kind". A bare index is refused, unlike the numeric tag accepted for a goal.
constexpr Case kPairing[] = {
    {"Pairing", S, R"("by_index")", R"({"ok":"by_index"})"},
    {"Pairing", O, R"({"by_kind":{}})", R"({"ok":"by_kind"})"},
    {"Pairing", O, R"("By_Name")", R"({"err":"unknown variant `By_Name`, expected one of `by_name`, `by_kind`, `by_index`"})"},
    {"Pairing", O, R"(0)", R"({"err":"invalid type: integer `0`, expected string or map"})"},
};

TEST(RecordsGoals, RankingGoal) { check_cases(kGoal); }
TEST(RecordsGoals, Pairing) { check_cases(kPairing); }

}  // namespace
}  // namespace kestrabel::records::testing
