/*
 * Gives the probe JSON texts of imported media, readings, new candidates and refreshed candidates,
 * and compares the whole answer: the record written back with its defaults filled in, or the exact
 * refusal. Rows run in table order through check_cases. A wrong answer is reported and the next
 * row still runs, but a row that gets no answer at all ends its table. One longer case is joined
 * from pieces inside its test.
 */
#include "probe_cases.hpp"

namespace kestrabel::records::testing {
namespace {

// A record may come as an object or as an array in member order. Of the five media members the
// checksum alone may be left out, so four elements pass with a null checksum, three fail for want
// of a role, and six are refused with a different message. An enum may also be a map of its name
// to null, so {"DETAIL":null} comes back as "DETAIL", while {"DETAIL":true} is refused. A reading
// needs its blocks and placements even when they are empty.
constexpr Case kMedia[] = {
    {"ImportedMedia", S, R"({"media":"m","path":"/a.jpg","kind":"IMAGE","role":"PRIMARY"})",
     R"({"ok":{"media":"m","path":"/a.jpg","kind":"IMAGE","role":"PRIMARY","checksum":null}})"},
    {"ImportedMedia", S, R"(["m","/a","AUDIO","CONTEXT"])",
     R"({"ok":{"media":"m","path":"/a","kind":"AUDIO","role":"CONTEXT","checksum":null}})"},
    {"ImportedMedia", O, R"(["m","/a","AUDIO","CONTEXT",null,1])", R"({"err":"invalid length 6, expected 5 elements in sequence"})"},
    {"ImportedMedia", O, R"(["m","/a","AUDIO"])", R"({"err":"invalid length 3, expected struct ImportedMedia with 5 elements"})"},
    {"ImportedMedia", O, R"({"media":"m","path":"/a","kind":"IMAGE"})", R"({"err":"missing field `role`"})"},
    {"ImportedMedia", O, R"({"media":"m","path":"/a","kind":"image","role":"PRIMARY"})",
     R"({"err":"unknown variant `image`, expected one of `IMAGE`, `AUDIO`, `VIDEO`, `TEXT`, `DOCUMENT`, `OTHER`"})"},
    {"ImportedMedia", S, R"({"media":"m","path":"/a","kind":"VIDEO","role":{"DETAIL":null},"checksum":"ab"})",
     R"({"ok":{"media":"m","path":"/a","kind":"VIDEO","role":"DETAIL","checksum":"ab"}})"},
    {"ImportedMedia", O, R"({"media":"m","path":"/a","kind":"VIDEO","role":2})",
     R"({"err":"invalid type: integer `2`, expected string or map"})"},
    {"ImportedMedia", O, R"({"media":"m","path":"/a","kind":"VIDEO","role":{"DETAIL":true}})",
     R"({"err":"invalid type: boolean `true`, expected unit"})"},
    {"ImportedReading", S, R"({"document":"d","blocks":[],"placements":[]})",
     R"({"ok":{"document":"d","blocks":[],"placements":[]}})"},
    {"ImportedReading", O, R"({"document":"d","blocks":[]})", R"({"err":"missing field `placements`"})"},
    {"ImportedReading", O, R"(["d",[]])", R"({"err":"invalid length 2, expected struct ImportedReading with 3 elements"})"},
    {"ImportedReading", O, R"(["d",[],[],1])", R"({"err":"invalid length 4, expected 3 elements in sequence"})"},
};

// Spells out each member in the writer's order, nulls included, so the same text can stand in the
// input and in the expected answer. A shorter form would come back with its missing members
// written as null and would not match.
constexpr std::string_view kAttribute =
    R"({"value":{"type":"text","value":"x"},"source":"IMPORTED","source_ref":null,"provenance":null,"confidence":null,"review_state":"CONFIRMED","user_override":null})";

// Leaving readings out gives an empty list, but an explicit null is refused, as it is for media.
// Media and attributes must be present. A null attribute value is refused here, whereas kRefreshed
// accepts the same pair.
constexpr Case kImported[] = {
    {"Imported", S, R"({"candidate":"c","title":"T","media":[],"attributes":[]})",
     R"({"ok":{"candidate":"c","title":"T","subtitle":null,"content":null,"readings":[],"media":[],"attributes":[]}})"},
    {"Imported", O, R"({"candidate":"c","title":"T","media":[]})", R"({"err":"missing field `attributes`"})"},
    {"Imported", O, R"({"candidate":"c","title":"T","readings":null,"media":[],"attributes":[]})",
     R"({"err":"invalid type: null, expected a sequence"})"},
    {"Imported", O, R"({"candidate":"c","title":"T","media":null,"attributes":[]})",
     R"({"err":"invalid type: null, expected a sequence"})"},
    {"Imported", O, R"({"candidate":"c","title":"T","media":[],"attributes":[["k",null]]})",
     R"({"err":"invalid type: null, expected struct AttributeValue"})"},
    {"Imported", O, R"(["c","T",null,null,[]])", R"({"err":"invalid length 5, expected struct Imported with 7 elements"})"},
    {"Imported", O, R"(["c"])", R"({"err":"invalid length 1, expected struct Imported with 7 elements"})"},
    {"Imported", O, R"(["c","T",null,null,[],[],[],1])", R"({"err":"invalid length 8, expected 7 elements in sequence"})"},
    {"Imported", O, R"("c")", R"({"err":"invalid type: string \"c\", expected struct Imported"})"},
};

// Only the candidate is required, so ["c"] is a whole record. Content has three states that must
// stay apart: left out it is null, {} or [null] gives {"value":null}, and {"value":"new"} carries
// text. Checksums, roles and attributes are lists of two-element arrays, not maps: ["m",null]
// passes, while ["m"], ["m",null,1] and {"m":null} are refused, each with its own message.
constexpr Case kRefreshed[] = {
    {"Refreshed", S, R"({"candidate":"c"})",
     R"({"ok":{"candidate":"c","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}})"},
    {"Refreshed", S, R"(["c"])",
     R"({"ok":{"candidate":"c","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}})"},
    {"Refreshed", O, R"([])", R"({"err":"invalid length 0, expected struct Refreshed with 8 elements"})"},
    {"Refreshed", O, R"({"content":null})", R"({"err":"missing field `candidate`"})"},
    {"Refreshed", S, R"({"candidate":"c","content":{}})",
     R"({"ok":{"candidate":"c","content":{"value":null},"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}})"},
    {"Refreshed", S, R"({"candidate":"c","content":{"value":"new"},"checksums":[["m",null],["n","ab"]],"roles":[["m","DETAIL"]]})",
     R"({"ok":{"candidate":"c","content":{"value":"new"},"readings":[],"attach":[],"detach":[],"checksums":[["m",null],["n","ab"]],"roles":[["m","DETAIL"]],"attributes":[]}})"},
    {"Refreshed", S, R"({"candidate":"c","content":[null]})",
     R"({"ok":{"candidate":"c","content":{"value":null},"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}})"},
    {"Refreshed", O, R"({"candidate":"c","content":[]})",
     R"({"err":"invalid length 0, expected struct RefreshedContent with 1 element"})"},
    {"Refreshed", O, R"({"candidate":"c","detach":null})", R"({"err":"invalid type: null, expected a sequence"})"},
    {"Refreshed", O, R"({"candidate":"c","checksums":null})", R"({"err":"invalid type: null, expected a sequence"})"},
    {"Refreshed", O, R"({"candidate":"c","checksums":[["m"]]})", R"({"err":"invalid length 1, expected a tuple of size 2"})"},
    {"Refreshed", O, R"({"candidate":"c","checksums":[["m",null,1]]})",
     R"({"err":"invalid length 3, expected 2 elements in sequence"})"},
    {"Refreshed", O, R"({"candidate":"c","checksums":[{"m":null}]})",
     R"({"err":"invalid type: map, expected a tuple of size 2"})"},
    {"Refreshed", O, R"({"candidate":"c","attributes":[["k",null]]})",
     R"({"ok":{"candidate":"c","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[["k",null]]}})"},
    {"Refreshed", O, R"({"candidate":"c","content":"x"})", R"({"err":"invalid type: string \"x\", expected struct RefreshedContent"})"},
    {"RefreshedContent", O, R"(["a","b"])", R"({"err":"invalid length 2, expected 1 element in sequence"})"},
};

TEST(RecordsImported, MediaAndReadings) { check_cases(kMedia); }
TEST(RecordsImported, CreatedCandidates) {
  check_cases(kImported);
  // Joined at run time because kAttribute has to be spliced into the middle, which a raw literal
  // in the table cannot do. The closing ]]} ends the pair, the attribute list and the record.
  const std::string input = R"({"candidate":"c","title":"T","media":[],"attributes":[["k",)" + std::string(kAttribute) + "]]}";
  // The answer also holds the members the input left out: a null subtitle, null content and an
  // empty readings list.
  EXPECT_EQ(*probe_record("Imported", O, input),
            R"({"ok":{"candidate":"c","title":"T","subtitle":null,"content":null,"readings":[],"media":[],"attributes":[["k",)" +
                std::string(kAttribute) + "]]}}");
}
TEST(RecordsImported, RefreshedCandidates) { check_cases(kRefreshed); }

}  // namespace
}  // namespace kestrabel::records::testing
