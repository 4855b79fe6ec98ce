/*
 * Checks the JSON forms of an answer's outcome, of the enums for its source and its retirement,
 * and of its attribution. The cases are rows of an input text and the full text expected back, run
 * by check_cases, and refusals are pinned down as closely as values. The three tables cover three
 * shapes: an enum with its tag among its members, plain names, and a record with a defaulted
 * member.
 */
#include "probe_cases.hpp"

namespace kestrabel::records::testing {
namespace {

// A tie carries no candidate, so one given in an object is ignored and not written back, while an
// extra array element is refused. An empty array reports a missing kind and not a bad length,
// because the tag is looked for first. A repeated tag is refused even when both values agree;
// column 20 is the closing quote of the second "kind".
constexpr Case kOutcome[] = {
    {"Outcome", S, R"({"candidate":"c1","kind":"preferred"})", R"({"ok":{"kind":"preferred","candidate":"c1"}})"},
    {"Outcome", S, R"({"kind":"tie","candidate":"c1"})", R"({"ok":{"kind":"tie"}})"},
    {"Outcome", S, R"({"kind":"skip"})", R"({"ok":{"kind":"skip"}})"},
    {"Outcome", S, R"(["preferred","c1"])", R"({"ok":{"kind":"preferred","candidate":"c1"}})"},
    {"Outcome", S, R"(["skip"])", R"({"ok":{"kind":"skip"}})"},
    {"Outcome", O, R"(["tie",1])", R"({"err":"invalid length 1, expected 0 elements in sequence"})"},
    {"Outcome", O, R"(["preferred"])",
     R"({"err":"invalid length 0, expected struct variant Outcome::Preferred with 1 element"})"},
    {"Outcome", O, R"(["preferred","a","b"])", R"({"err":"invalid length 2, expected 1 element in sequence"})"},
    {"Outcome", O, R"({"kind":"Tie"})",
     R"({"err":"unknown variant `Tie`, expected one of `preferred`, `tie`, `skip`"})"},
    {"Outcome", O, R"({"kind":"preferred"})", R"({"err":"missing field `candidate`"})"},
    {"Outcome", O, R"({"kind":"preferred","candidate":"a","candidate":"b"})",
     R"({"err":"duplicate field `candidate`"})"},
    {"Outcome", O, R"({"kind":"preferred","candidate":5})",
     R"({"err":"invalid type: integer `5`, expected a string"})"},
    {"Outcome", O, R"({})", R"({"err":"missing field `kind`"})"},
    {"Outcome", O, R"([])", R"({"err":"missing field `kind`"})"},
    {"Outcome", O, R"("tie")", R"({"err":"invalid type: string \"tie\", expected internally tagged enum Outcome"})"},
    // Positions as tags only inside operation records.
    {"Outcome", O, R"({"kind":1})", R"({"ok":{"kind":"tie"}})"},
    {"Outcome", O, R"({"kind":3})", R"({"err":"invalid value: integer `3`, expected variant index 0 <= i < 3"})"},
    {"Outcome", S, R"({"kind":1})",
     R"({"err":"invalid type: integer `1`, expected variant identifier at line 1 column 9"})"},
    // In a column, faults of the tag are placed, faults of the fields not.
    {"Outcome", S, R"({"kind":"tie","kind":"tie"})", R"({"err":"duplicate field `kind` at line 1 column 20"})"},
    {"Outcome", S, R"({"kind":"preferred"})", R"({"err":"missing field `candidate`"})"},
};

// A name can come as a string or as the one key of a map whose value is empty. null serves as that
// value under both S and O, but {} is taken under O alone; under S it is refused at column 9,
// where the inner brace opens. A map with no key or two keys has no single name to give and is
// refused. Case matters: "user" is unknown although "USER" is accepted.
constexpr Case kNames[] = {
    {"JudgementSource", S, R"("JUDGED_IN_PLACE")", R"({"ok":"JUDGED_IN_PLACE"})"},
    {"JudgementSource", S, R"({"INFERRED":null})", R"({"ok":"INFERRED"})"},
    {"JudgementSource", O, R"({"USER":{}})", R"({"ok":"USER"})"},
    {"JudgementSource", S, R"({"USER":{}})", R"({"err":"invalid type: map, expected unit at line 1 column 9"})"},
    {"JudgementSource", O, R"({"USER":1})", R"({"err":"invalid type: integer `1`, expected unit"})"},
    {"JudgementSource", O, R"(5)", R"({"err":"invalid type: integer `5`, expected string or map"})"},
    {"JudgementSource", O, R"("user")",
     R"({"err":"unknown variant `user`, expected one of `USER`, `JUDGED_IN_PLACE`, `AI_SUGGESTED`, `AI_ACCEPTED`, `IMPORTED`, `INFERRED`"})"},
    {"RetireReason", S, R"({"UNDONE":null})", R"({"ok":"UNDONE"})"},
    {"RetireReason", O, R"({})", R"({"err":"invalid value: map, expected map with a single key"})"},
    {"RetireReason", O, R"({"UNDONE":null,"USER_WITHDRAWN":null})",
     R"({"err":"invalid value: map, expected map with a single key"})"},
    {"RetireReason", O, R"("undone")",
     R"({"err":"unknown variant `undone`, expected one of `CONTEXT_CHANGED`, `INVALIDATED_BY_MERGE`, `USER_WITHDRAWN`, `UNDONE`"})"},
};

// Leaving slice out gives an empty list, but slice given as null is refused: a default covers an
// absent member, not a null one. The order of the slice is kept, so image stays before text.
// 4294967295 is the largest u32 and passes; one more, or -1, is an invalid value, while 1.0 is an
// invalid type. An array of one stops at criterion_version, position 1, and an array of two is
// complete because slice is filled in.
constexpr Case kAttribution[] = {
    {"Attribution", S, R"({"judge":"j","criterion_version":3})",
     R"({"ok":{"judge":"j","criterion_version":3,"slice":[]}})"},
    {"Attribution", S, R"({"slice":["image","text"],"criterion_version":4294967295,"judge":"mcp:x"})",
     R"({"ok":{"judge":"mcp:x","criterion_version":4294967295,"slice":["image","text"]}})"},
    {"Attribution", S, R"(["j",3])", R"({"ok":{"judge":"j","criterion_version":3,"slice":[]}})"},
    {"Attribution", O, R"({"judge":"j","criterion_version":3,"slice":null})",
     R"({"err":"invalid type: null, expected a sequence"})"},
    {"Attribution", O, R"({})", R"({"err":"missing field `judge`"})"},
    {"Attribution", O, R"({"judge":"j"})", R"({"err":"missing field `criterion_version`"})"},
    {"Attribution", O, R"({"judge":"j","criterion_version":4294967296})",
     R"({"err":"invalid value: integer `4294967296`, expected u32"})"},
    {"Attribution", O, R"({"judge":"j","criterion_version":-1})",
     R"({"err":"invalid value: integer `-1`, expected u32"})"},
    {"Attribution", O, R"({"judge":"j","criterion_version":1.0})",
     R"({"err":"invalid type: floating point `1.0`, expected u32"})"},
    {"Attribution", O, R"({"judge":"j","judge":"k","criterion_version":1})", R"({"err":"duplicate field `judge`"})"},
    {"Attribution", O, R"(["j"])", R"({"err":"invalid length 1, expected struct Attribution with 3 elements"})"},
    {"Attribution", O, R"(["j",3,[],1])", R"({"err":"invalid length 4, expected 3 elements in sequence"})"},
    {"Attribution", O, R"("j")", R"({"err":"invalid type: string \"j\", expected struct Attribution"})"},
};

// Tables are passed as arrays, so a row added above is run without changing a count.
TEST(RecordsAnswers, Outcome) { check_cases(kOutcome); }
// Two enums share this table, which works because a row carries the name of its own type.
TEST(RecordsAnswers, SourceAndReasonNames) { check_cases(kNames); }
TEST(RecordsAnswers, Attribution) { check_cases(kAttribution); }

}  // namespace
}  // namespace kestrabel::records::testing
