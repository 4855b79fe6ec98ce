/*
 * Lists JSON texts for source blocks, their placements, holders and placer values, each beside the
 * one line expected back: the record written out again under "ok", or the refusal under "err". A
 * single test hands the whole table to check_cases, so covering another input means adding a row.
 */
#include "probe_cases.hpp"

namespace kestrabel::records::testing {
namespace {

// A record may come as an object with its keys in any order or as an array by position; either way
// it is written back as an object in fixed key order, unknown keys dropped and an absent
// provenance given as null. Only that last field may be left off an array: six elements read with
// a null provenance, five are refused as "invalid length 5", and eight are refused as too long. A
// placer reads from "USER" or {"USER":null} and is written as "USER"; a map with two keys is
// refused.
constexpr Case kBlocks[] = {
    {"SourceBlock", S, R"({"id":"b","document":"d.pdf","position":0,"line_start":3,"line_end":4,"text":"t"})",
     R"({"ok":{"id":"b","document":"d.pdf","position":0,"line_start":3,"line_end":4,"text":"t","provenance":null}})"},
    {"SourceBlock", S,
     R"({"id":"b","document":"d","position":1,"line_start":1,"line_end":1,"text":"t","provenance":{"document":"d","quote":"t"},"x":[{}]})",
     R"({"ok":{"id":"b","document":"d","position":1,"line_start":1,"line_end":1,"text":"t","provenance":{"document":"d","sheet":null,"page":null,"rect":null,"picture":null,"confidence":null,"before":"","quote":"t","after":""}}})"},
    {"SourceBlock", O, R"({"id":"b","document":"d","position":0,"line_start":1,"text":"t"})",
     R"({"err":"missing field `line_end`"})"},
    {"SourceBlock", O, R"({"id":"b","document":"d","position":-1,"line_start":1,"line_end":1,"text":"t"})",
     R"({"err":"invalid value: integer `-1`, expected u64"})"},
    {"SourceBlock", S, R"(["b","d",0,1,1,"t"])",
     R"({"ok":{"id":"b","document":"d","position":0,"line_start":1,"line_end":1,"text":"t","provenance":null}})"},
    {"SourceBlock", O, R"(["b","d",0,1,1])", R"({"err":"invalid length 5, expected struct SourceBlock with 7 elements"})"},
    {"SourceBlock", O, R"(["b","d",0,1,1,"t",null,1])", R"({"err":"invalid length 8, expected 7 elements in sequence"})"},
    {"SourceBlock", O, R"("b")", R"({"err":"invalid type: string \"b\", expected struct SourceBlock"})"},
    {"BlockPlacement", S, R"({"block":"b","held_by":[]})", R"({"ok":{"block":"b","held_by":[]}})"},
    {"BlockPlacement", S, R"({"held_by":[{"placed_by":"USER","candidate":"c","n":null}],"block":"b"})",
     R"({"ok":{"block":"b","held_by":[{"candidate":"c","placed_by":"USER"}]}})"},
    {"BlockPlacement", O, R"(["b"])", R"({"err":"invalid length 1, expected struct BlockPlacement with 2 elements"})"},
    {"Holder", O, R"({"candidate":"c"})", R"({"err":"missing field `placed_by`"})"},
    {"Holder", O, R"(["c"])", R"({"err":"invalid length 1, expected struct Holder with 2 elements"})"},
    {"Holder", S, R"(["c",{"USER":null}])", R"({"ok":{"candidate":"c","placed_by":"USER"}})"},
    {"PlacedBy", O, R"("reader")", R"({"err":"unknown variant `reader`, expected `READER` or `USER`"})"},
    {"PlacedBy", O, R"({"READER":null,"USER":null})", R"({"err":"invalid value: map, expected map with a single key"})"},
};

TEST(RecordsSourceBlocks, Reading) { check_cases(kBlocks); }

}  // namespace
}  // namespace kestrabel::records::testing
