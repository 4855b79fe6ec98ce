/*
 * Pins down how JSON text becomes a Command, case by case: which texts are accepted, what they
 * mean, and the exact wording of each refusal. A row names the type, gives the input and gives the
 * expected outcome, either "ok" with the value in its full written form or "err" with the message.
 * The first table covers the outer shape and the "op" tag, the second the members that follow once
 * the operation is known. Both tables go through check_cases. The messages are compared as text,
 * so changing a word, the order of a list or a column number in the reader shows up here.
 */
#include "probe_cases.hpp"

namespace kestrabel::records::testing {
namespace {

#define OPS                                                                                                  \
  "one of `add_candidate`, `remove_candidate`, `update_candidate`, `set_status`, `set_card_keys`, "        \
  "`set_dimensions`, `record_reading`, `forget_reading`, `place_blocks`, `set_review_state_each`, "        \
  "`add_interpreted`, `import`, `unimport`, `remove_candidates`, `set_archived_each`, `set_archived`, "    \
  "`set_attribute`, `override_attribute`, `remove_attribute`, `set_review_state`, `record_preference`, "   \
  "`set_goal`, `set_requirements`, `set_pairing`, `set_composition`, `archive_decision`, "                \
  "`rename_decision`, `set_criterion`, `retire_event`, `reinstate_event`, `annotate`, `unannotate`, "      \
  "`clear_annotation`, `restore_annotation`, `note_blind`"

constexpr std::string_view kAdd = R"({"ok":{"op":"add_candidate","candidate":"c","title":"t"}})";

// The envelope: where "op" stands, the top value's kind, places.
constexpr Case kEnvelope[] = {
    {"Command", S, R"({"op":"add_candidate","candidate":"c","title":"t"})", kAdd},
    {"Command", S, R"({"candidate":"c","title":"t","op":"add_candidate"})", kAdd},
    {"Command", S, R"(["add_candidate","c","t"])", kAdd},
    {"Command", S, "\t{\"op\" : \"add\\u005fcandidate\", \"candidate\":\"c\",\"title\":\"t\"}\r\n", kAdd},
    {"Command", S, R"({"op":"add_candidate","x":{"a":[null]},"candidate":"c","y":null,"title":"t","z":[1]})", kAdd},
    {"Command", S, R"({"op":"add_candidate","candidate":"c","Title":"t"})", R"({"err":"missing field `title`"})"},
    {"Command", S, R"(["add_candidate","c"])",
     R"({"err":"invalid length 1, expected struct variant Command::AddCandidate with 2 elements"})"},
    {"Command", S, R"(["add_candidate","c","t",1])", R"({"err":"invalid length 3, expected 2 elements in sequence"})"},
    {"Command", S, R"(["note_blind",true,1])", R"({"err":"invalid length 2, expected 1 element in sequence"})"},
    {"Command", S, R"(["note_blind"])", R"({"err":"invalid length 0, expected struct variant Command::NoteBlind with 1 element"})"},
    {"Command", S, R"({})", R"({"err":"missing field `op` at line 1 column 2"})"},
    {"Command", S, R"([])", R"({"err":"missing field `op` at line 1 column 2"})"},
    {"Command", S, R"({"candidate":"c"})", R"({"err":"missing field `op` at line 1 column 17"})"},
    {"Command", S, "{\n\"candidate\":\"x\"\n}", R"({"err":"missing field `op` at line 3 column 1"})"},
    {"Command", S, R"({"op":"Add_candidate"})", R"({"err":"unknown variant `Add_candidate`, expected )" OPS R"( at line 1 column 21"})"},
    {"Command", S, R"({"op":"addCandidate"})", R"({"err":"unknown variant `addCandidate`, expected )" OPS R"( at line 1 column 20"})"},
    {"Command", S, R"([""])", R"({"err":"unknown variant ``, expected )" OPS R"( at line 1 column 3"})"},
    // An unknown op ends the read at once: the fault after it is not met.
    {"Command", S, R"({"op":"bogus","x":})", R"({"err":"unknown variant `bogus`, expected )" OPS R"( at line 1 column 13"})"},
    {"Command", S, R"({"op":"note_blind","op":"note_blind","on":true})", R"({"err":"duplicate field `op` at line 1 column 23"})"},
    {"Command", S, R"({"op":"note_blind","on":true,"op":5})", R"({"err":"duplicate field `op` at line 1 column 33"})"},
    {"Command", S, R"({"op":3})", R"({"err":"invalid type: integer `3`, expected variant identifier at line 1 column 7"})"},
    {"Command", S, R"(null)", R"({"err":"invalid type: null, expected internally tagged enum Command at line 1 column 4"})"},
    {"Command", S, R"("add_candidate")",
     R"({"err":"invalid type: string \"add_candidate\", expected internally tagged enum Command at line 1 column 15"})"},
    {"Command", S, "", R"({"err":"EOF while parsing a value at line 1 column 0"})"},
    {"Command", S, R"(x)", R"({"err":"expected value at line 1 column 1"})"},
    // Syntax faults win once the op is known; member faults beat trailing text.
    {"Command", S, R"({"op":"note_blind","on":tru})", R"({"err":"expected ident at line 1 column 28"})"},
    {"Command", S, R"({"op":"note_blind","on":true,})", R"({"err":"trailing comma at line 1 column 30"})"},
    {"Command", S, R"({"op":"note_blind","on":true)", R"({"err":"EOF while parsing an object at line 1 column 28"})"},
    {"Command", S, R"({"op":"note_blind","on":true} x)", R"({"err":"trailing characters at line 1 column 31"})"},
    {"Command", S, R"({"op":"note_blind"} x)", R"({"err":"missing field `on`"})"},
};

// The members of each operation.
constexpr Case kMembers[] = {
    {"Command", S, R"({"op":"add_candidate","candidate":1})", R"({"err":"invalid type: integer `1`, expected a string"})"},
    {"Command", S, R"({"op":"remove_candidate","candidate":"c","candidate":"c"})", R"({"err":"duplicate field `candidate`"})"},
    {"Command", S, R"({"op":"update_candidate","candidate":"c","title":"t","notes":""})",
     R"({"ok":{"op":"update_candidate","candidate":"c","title":"t","subtitle":null,"notes":"","content":null}})"},
    {"Command", S, R"(["update_candidate","c","t",null,"n"])",
     R"({"ok":{"op":"update_candidate","candidate":"c","title":"t","subtitle":null,"notes":"n","content":null}})"},
    {"Command", S, R"(["update_candidate","c","t",null])",
     R"({"err":"invalid length 3, expected struct variant Command::UpdateCandidate with 5 elements"})"},
    {"Command", S, R"(["update_candidate","c","t",null,"n",null,1])",
     R"({"err":"invalid length 6, expected 5 elements in sequence"})"},
    {"Command", S, R"({"op":"update_candidate","candidate":"c","title":"t","notes":null})",
     R"({"err":"invalid type: null, expected a string"})"},
    {"Command", S, R"({"op":"update_candidate","notes":"n"})", R"({"err":"missing field `candidate`"})"},
    {"Command", S, R"({"op":"set_status","candidate":"c","status":"inbox"})",
     R"({"err":"unknown variant `inbox`, expected `INBOX` or `CONSIDERING`"})"},
    {"Command", S, R"({"op":"set_card_keys","keys":null})", R"({"err":"invalid type: null, expected a sequence"})"},
    {"Command", S, R"({"op":"set_card_keys","keys":[]})", R"({"ok":{"op":"set_card_keys","keys":[]}})"},
    {"Command", S, R"({"op":"set_dimensions","names":[1]})", R"({"err":"invalid type: integer `1`, expected a string"})"},
    {"Command", S, R"({"op":"record_reading","document":"d","blocks":[]})", R"({"err":"missing field `placements`"})"},
    {"Command", S, R"({"op":"set_review_state_each","candidate":"c","states":[{"key":"k","state":"CONFIRMED"}]})",
     R"({"err":"invalid type: map, expected a tuple of size 2"})"},
    {"Command", S, R"({"op":"add_interpreted","candidates":[{"candidate":"c","title":"t","content":"","attributes":[]}]})",
     R"({"ok":{"op":"add_interpreted","candidates":[{"candidate":"c","title":"t","content":"","attributes":[],"media":[]}]}})"},
    {"Command", S, R"({"op":"import","created":[]})", R"({"err":"missing field `refreshed`"})"},
    {"Command", S, R"({"op":"import","created":[],"refreshed":[{"candidate":"c"}]})",
     R"({"ok":{"op":"import","created":[],"refreshed":[{"candidate":"c","content":null,"readings":[],"attach":[],"detach":[],"checksums":[],"roles":[],"attributes":[]}]}})"},
    {"Command", S, R"({"op":"unimport","removed":["c"],"restored":[],"other":1})",
     R"({"ok":{"op":"unimport","removed":["c"],"restored":[],"readings":[]}})"},
    {"Command", S, R"(["unimport",[],[]])", R"({"ok":{"op":"unimport","removed":[],"restored":[],"readings":[]}})"},
    {"Command", S, R"({"op":"unimport","removed":[],"restored":[],"readings":null})",
     R"({"err":"invalid type: null, expected a sequence"})"},
    {"Command", S, R"({"op":"unimport","restored":[]})", R"({"err":"missing field `removed`"})"},
    {"Command", S, R"({"op":"set_archived_each","states":[["c",1]]})", R"({"err":"invalid type: integer `1`, expected a boolean"})"},
    {"Command", S, R"({"op":"set_archived","candidate":"c","archived":0})",
     R"({"err":"invalid type: integer `0`, expected a boolean"})"},
    {"Command", S, R"({"op":"set_attribute","candidate":"c","key":"k","value":null})",
     R"({"err":"invalid type: null, expected struct AttributeValue"})"},
    {"Command", S, R"({"op":"override_attribute","candidate":"c","key":"k","value":null})",
     R"({"err":"invalid type: null, expected adjacently tagged enum AttrValue"})"},
    {"Command", S, R"({"op":"override_attribute","candidate":"c","key":"k","value":[3,{"minor_units":1999,"code":"USD"}]})",
     R"({"ok":{"op":"override_attribute","candidate":"c","key":"k","value":{"type":"currency","value":{"minor_units":1999,"code":"USD"}}}})"},
    {"Command", S, R"({"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":0,"candidate":"a"},"source":{"USER":{}},"blind":false})",
     R"({"ok":{"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":"preferred","candidate":"a"},"source":"USER","blind":false,"judged_by":null}})"},
    {"Command", S, R"(["record_preference","e","a","b",{"kind":"tie"},"USER",true])",
     R"({"ok":{"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":"tie"},"source":"USER","blind":true,"judged_by":null}})"},
    {"Command", S, R"(["record_preference","e","a","b",{"kind":"tie"},"USER"])",
     R"({"err":"invalid length 5, expected struct variant Command::RecordPreference with 7 elements"})"},
    {"Command", S, R"({"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":"tie"},"source":"USER","blind":null})",
     R"({"err":"invalid type: null, expected a boolean"})"},
    {"Command", S, R"({"op":"record_preference","right":"b"})", R"({"err":"missing field `event`"})"},
    {"Command", S, R"({"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":"tie"},"source":"USER","blind":false,"judged_by":{"judge":"j","criterion_version":2}})",
     R"({"ok":{"op":"record_preference","event":"e","left":"a","right":"b","outcome":{"kind":"tie"},"source":"USER","blind":false,"judged_by":{"judge":"j","criterion_version":2,"slice":[]}}})"},
    {"Command", S, R"({"op":"set_goal","goal":"pick_one"})",
     R"({"err":"invalid type: string \"pick_one\", expected internally tagged enum RankingGoal"})"},
    {"Command", S, R"({"op":"set_goal","goal":{"goal":"pick_one"}})", R"({"ok":{"op":"set_goal","goal":{"goal":"pick_one"}}})"},
    {"Command", S, R"({"op":"set_requirements","requirements":[{"id":"r","key":"k","rule":"x"}]})",
     R"({"ok":{"op":"set_requirements","requirements":[{"id":"r","key":"k","rule":"x","marks":[],"test":null}]}})"},
    {"Command", S, R"({"op":"set_pairing","pairing":["by_name","by_name"]})",
     R"({"ok":{"op":"set_pairing","pairing":["by_name","by_name"]}})"},
    {"Command", S, R"({"op":"set_pairing","pairing":"by_name"})", R"({"err":"invalid type: string \"by_name\", expected a sequence"})"},
    {"Command", S, R"({"op":"set_composition"})", R"({"ok":{"op":"set_composition","composition":null}})"},
    {"Command", S, R"({"op":"set_composition","composition":{"b":[1,-2,2.5],"a":{"y":"z","x":false}}})",
     R"({"ok":{"op":"set_composition","composition":{"a":{"x":false,"y":"z"},"b":[1,-2,2.5]}}})"},
    {"Command", S, R"(["set_composition",null])", R"({"ok":{"op":"set_composition","composition":null}})"},
    {"Command", S, R"(["set_composition"])",
     R"({"err":"invalid length 0, expected struct variant Command::SetComposition with 1 element"})"},
    {"Command", S, R"({"op":"set_criterion","criterion":null})", R"({"ok":{"op":"set_criterion","criterion":null}})"},
    {"Command", S, R"({"op":"set_criterion","criterion":null,"criterion":"x"})", R"({"err":"duplicate field `criterion`"})"},
    {"Command", S, R"(["set_criterion"])",
     R"({"err":"invalid length 0, expected struct variant Command::SetCriterion with 1 element"})"},
    {"Command", S, R"({"op":"retire_event"})", R"({"err":"missing field `event`"})"},
    {"Command", S, R"({"op":"retire_event","event":"e","reason":{"UNDONE":{}}})",
     R"({"ok":{"op":"retire_event","event":"e","reason":"UNDONE"}})"},
    {"Command", S, R"({"op":"unannotate","annotation":{"id":"n"}})", R"({"err":"invalid type: map, expected a string"})"},
    {"Command", S, R"({"op":"clear_annotation","annotation":"n"})", R"({"err":"missing field `head`"})"},
    {"Command", S, R"({"op":"restore_annotation","annotations":{}})", R"({"err":"invalid type: map, expected a sequence"})"},
    {"Command", S, R"({"op":"restore_annotation","annotations":[]})", R"({"ok":{"op":"restore_annotation","annotations":[]}})"},
    {"Command", S, R"({"op":"annotate","annotation":{"id":"n","subject":{"kind":2,"candidate":"c","media":"m"},"locus":{"kind":0},"note":"","author":"","created":1}})",
     R"({"ok":{"op":"annotate","annotation":{"id":"n","subject":{"kind":"media","candidate":"c","media":"m"},"locus":{"kind":"whole_comparison"},"note":"","author":"","supersedes":null,"created":1}}})"},
    {"Command", S, R"({"op":"note_blind","on":"true"})", R"({"err":"invalid type: string \"true\", expected a boolean"})"},
};

#undef OPS

// Faults found while looking for the operation carry a position; faults in its members do not. For
// {"op":"bogus","x":} the column is 13, the closing quote of the name, and the broken value after
// it is never reached. A second "op" is refused at the end of its key, column 23 in the shortest
// row, whatever its value is. In the array form the operation comes first and is not counted:
// ["add_candidate","c"] has length 1 where 2 are expected. A missing member is reported before
// trailing text, but a syntax fault inside the object is reported before a member fault.
TEST(RecordsCommandRead, Envelope) { check_cases(kEnvelope); }
// Leaving a member out differs from giving null: unimport without "readings" yields an empty list,
// but "readings":null is refused. In the array form a last member can sometimes be left out, as
// the content of update_candidate, which becomes null; yet ["set_composition"] is refused although
// the object form without "composition" reads as null. Tags nested in members accept an index, so
// {"kind":0,"candidate":"a"} is `preferred`, while the "op" itself must be a string. With several
// members absent, the first in declared order is named: record_preference with only "right"
// reports `event`. Composition keys come back sorted, so b, a is written a, b.
TEST(RecordsCommandRead, Members) { check_cases(kMembers); }

}  // namespace
}  // namespace kestrabel::records::testing
