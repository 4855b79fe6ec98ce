/*
 * Checks the JSON form of replies in both directions: the exact text written, and the exact
 * refusal when a text cannot be read. One list of sample replies covers the variants for the round
 * trip, and tables of texts cover the tag, the array form, the fields and the syntax. The records
 * inside replies are also read on their own through read_buffered. In these tables an empty
 * refusal means the read succeeded. The wording and columns are part of what is checked, so
 * editing an input can move the place its error names.
 */
#include "kestrabel/network/reply.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kestrabel/network/counted.hpp"
#include "wire_test_support.hpp"

namespace kestrabel::network {
namespace {

using testing::outcome;
using testing::read_buffered;

// The writing test spells these values out in its expected text, so a change here needs the same
// change there.
Lease sample_lease() {
  return Lease{"L-1", "c-a", "c-b", "which is brighter", 3, {Sense::Image}, "j-1", "Ada", 12};
}

// There are 16 entries for 15 variants, since Evidence comes once with a full body and once with
// null and empty lists. The full body is made canonical because the round trip compares values as
// well as text, and its keys, given as title, price, n, are written as n, price, title. The
// largest u32 and u64 values are included to show that they survive both ways.
std::vector<Reply> every_variant() {
  return {
      Reply{Reply::Joined{"tok", {Sense::Text, Sense::Audio}, "which is brighter", 4294967295u}},
      Reply{Reply::Question{"ab", 2}},
      Reply{Reply::Comparison{sample_lease()}},
      Reply{Reply::Wait{"nothing informative on this evidence that you are not already holding"}},
      Reply{Reply::Evidence{"c-a",
                            {Sense::Text},
                            json::Value(json::Object{{"title", "A"}, {"price", 2.5}, {"n", json::Value()}}).canonical(),
                            {Holding{"00ff", 10, "a.jpg", Sense::Image}}}},
      Reply{Reply::Evidence{"c-a", {}, json::Value(), {}}},
      Reply{Reply::Blob{"00ff", "aGk="}},
      Reply{Reply::Pieces{Chunked{"00ff", 100, {Piece{"aa", 60}, Piece{"bb", 40}}}}},
      Reply{Reply::Piece{"00ff", 18446744073709551615u, "aGk="}},
      Reply{Reply::Recorded{true}},
      Reply{Reply::Standing{0, 18446744073709551615u, 2, false}},
      Reply{Reply::Hashing{{4096, 512}}},
      Reply{Reply::Gathered{Collapsed{2, 10, 8, 2, 4096}}},
      Reply{Reply::Held{"00ff", {Instance{"desk", "i-1"}, Instance{"laptop", "i-2"}}}},
      Reply{Reply::Annotations{
          "c-a against c-b",
          {AnnotationClaim{"n-1", "", "sharp", json::Value(json::Object{{"kind", "whole_comparison"}}), 3},
           AnnotationClaim{"n-2", "ada", "", json::Value(), std::nullopt}}}},
      Reply{Reply::Refused{"pair first: this host does not know you"}},
  };
}

TEST(Reply, WritesCompactlyInDeclaredOrder) {
  const struct {
    Reply reply;
    std::string_view json;
  } cases[] = {
      {Reply{Reply::Joined{"t", {}, "c", 0}},
       R"({"reply":"joined","token":"t","senses":[],"criterion":"c","criterion_version":0})"},
      {Reply{Reply::Comparison{sample_lease()}},
       R"({"reply":"comparison","lease":{"id":"L-1","left":"c-a","right":"c-b","criterion":"which is brighter",)"
       R"("criterion_version":3,"slice":["IMAGE"],"judge":"j-1","judged_as":"Ada","expected_gain":12}})"},
      {Reply{Reply::Evidence{"c", {}, json::Value(), {}}},
       R"({"reply":"evidence","of":"c","slice":[],"body":null,"holdings":[]})"},
      {Reply{Reply::Pieces{Chunked{"w", 3, {Piece{"p", 3}}}}},
       R"({"reply":"pieces","chunked":{"whole":"w","size":3,"pieces":[{"hash":"p","length":3}]}})"},
      {Reply{Reply::Recorded{false}}, R"({"reply":"recorded","crosscheck":false})"},
      {Reply{Reply::Standing{0, 18446744073709551615u, 0, true}},
       R"({"reply":"standing","settled":0,"unknown":18446744073709551615,"conflicts":0,"goal_met":true})"},
      {Reply{Reply::Hashing{{4096, 512, 4096}}}, R"({"reply":"hashing","sizes":[512,4096]})"},
      {Reply{Reply::Hashing{}}, R"({"reply":"hashing","sizes":[]})"},
      {Reply{Reply::Gathered{Collapsed{1, 2, 3, 4, 5}}},
       R"({"reply":"gathered","collapsed":{"machines":1,"files":2,"distinct":3,"duplicates":4,"bytes_saved":5}})"},
      {Reply{Reply::Held{"h", {Instance{"n", "i"}}}}, R"({"reply":"held","hash":"h","machines":[{"name":"n","id":"i"}]})"},
      {Reply{Reply::Annotations{"c", {}}}, R"({"reply":"annotations","of":"c","items":[]})"},
      {Reply{Reply::Annotations{
           "c", {AnnotationClaim{"n", "", "x",
                                 json::Value(json::Object{{"start", 1.5}, {"kind", "time_range"}, {"end", 2.0}}),
                                 std::nullopt}}}},
       R"({"reply":"annotations","of":"c","items":[{"id":"n","author":"","note":"x",)"
       R"("locus":{"end":2.0,"kind":"time_range","start":1.5},"criterion_version":null}]})"},
      {Reply{Reply::Wait{"a \"q\" \\ \t \x01 \xc3\xa9 /"}},
       "{\"reply\":\"wait\",\"because\":\"a \\\"q\\\" \\\\ \\t \\u0001 \xc3\xa9 /\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_reply(c.reply), c.json);
}

// Free values: members in ascending byte order; doubles in the shortest form
// that reads back, plain while the exponent is within -5..15.
TEST(Reply, WritesFreeValuesCanonically) {
  // The pairs around each limit show where the form changes: 1e-5 is written 0.00001 but 1e-6
  // stays 1e-6, and 1e16 becomes 1e+16. The double 2.0 keeps its .0, so that it does not read back
  // as the integer 2. JSON has no NaN, so it is written as null.
  json::Object body{{"title", "t"},  {"subtitle", "s"}, {"attributes", json::Array{}},
                    {"two", 2.0},    {"int", 2},        {"big", 1e21},
                    {"small", 1e-5}, {"tiny", 1e-6},    {"e16", 1e16},
                    {"w", 120.0},    {"neg", -3},       {"nan", std::nan("")}};
  // The body is not made canonical first, so the sorted members in the text do not depend on the
  // caller.
  EXPECT_EQ(write_reply(Reply{Reply::Evidence{"c", {}, json::Value(body), {}}}),
            R"({"reply":"evidence","of":"c","slice":[],"body":{"attributes":[],"big":1e+21,"e16":1e+16,)"
            R"("int":2,"nan":null,"neg":-3,"small":0.00001,"subtitle":"s","tiny":1e-6,"title":"t","two":2.0,)"
            R"("w":120.0},"holdings":[]})");
}

// A refusal travels as an ordinary reply with status 200, so a client learns of it from the body
// and not from the status.
TEST(Reply, PlainRefusalAnswer) {
  PlainAnswer a = refusal_answer("that request took too long to arrive");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"reply":"refused","because":"that request took too long to arrive"})");
}

TEST(Reply, EveryVariantRoundTrips) {
  // Indexed by the variant's position in Reply, so there must be at least as many tags as
  // variants.
  std::vector<bool> seen(reply_tags().size(), false);
  for (const Reply& reply : every_variant()) {
    const std::string text = write_reply(reply);
    // The value comparison catches a field lost or altered in reading, and writing the result
    // again shows that the text is stable.
    json::Read<Reply> back = read_reply_body(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, reply) << text;
    EXPECT_EQ(write_reply(*back), text);
    seen[reply.value.index()] = true;
  }
  // Evidence fills one slot twice, so 16 samples give 15. A new variant needs a sample in
  // every_variant and a new count here.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 15);
}

// The names follow the order in which the refusal lists them, so the order matters here as much as
// the spelling.
const std::string reply_tags_list =
    "one of `joined`, `question`, `comparison`, `wait`, `evidence`, `blob`, `pieces`, `piece`, "
    "`recorded`, `standing`, `hashing`, `gathered`, `held`, `annotations`, `refused`";

// Errors found while scanning the text or looking for the tag carry a line and column. Errors in a
// variant's fields do not, because the fields are read only after the tag is known, from content
// already taken in. That is also why the tag may come after other members.
TEST(Reply, ReadsTaggedMessagesWithExactRefusals) {
  // Columns count from 1 and point at the last character taken: the second "reply" key fills
  // columns 17 to 23, so its duplicate is reported at 23. In the array form the tag is the first
  // element and the lengths count what follows, so ["wait"] has length 0. Evidence may leave out
  // holdings but not give them as null, while body may be null but not be left out. An unknown
  // member is skipped, even when repeated. An integer beyond u64, and -0, are read as floating
  // point and refused as such.
  const struct {
    std::string_view text;
    std::string refusal;
  } cases[] = {
      // The tag.
      {R"({"because":"x","reply":"wait"})", ""},
      {R"({"reply":"wait","reply":"wait","because":"x"})", "duplicate field `reply` at line 1 column 23"},
      {R"({"reply":"Wait","because":"x"})", "unknown variant `Wait`, expected " + reply_tags_list + " at line 1 column 15"},
      {R"({"reply":"w\u0061it","because":"x"})", ""},
      {R"({"reply":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 10"},
      {R"({})", "missing field `reply` at line 1 column 2"},
      {R"([])", "missing field `reply` at line 1 column 2"},
      {R"(null)", "invalid type: null, expected internally tagged enum Reply at line 1 column 4"},
      {R"(nul)", "EOF while parsing a value at line 1 column 3"},
      {R"(nulx)", "expected ident at line 1 column 4"},
      // The array form.
      {R"(["wait","x"])", ""},
      {R"(["wait"])", "invalid length 0, expected struct variant Reply::Wait with 1 element"},
      {R"(["wait","x","y"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["joined","t",[]])", "invalid length 2, expected struct variant Reply::Joined with 4 elements"},
      {R"(["evidence","c",["TEXT"],null])", ""},
      // Fields.
      {R"({"reply":"evidence","of":"c","slice":[]})", "missing field `body`"},
      {R"({"reply":"evidence","of":"c","slice":[],"body":null})", ""},
      {R"({"reply":"evidence","of":"c","slice":[],"body":null,"holdings":null})",
       "invalid type: null, expected a sequence"},
      {R"({"reply":"wait","because":"x","Because":1,"Because":2})", ""},
      {R"({"reply":"wait","because":"x","because":"x"})", "duplicate field `because`"},
      {R"({"reply":"question","criterion":"c","criterion_version":4294967295})", ""},
      {R"({"reply":"question","criterion":"c","criterion_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"reply":"question","criterion":"c","criterion_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"reply":"question","criterion":"c","criterion_version":3.0})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"reply":"question","criterion":"c","criterion_version":-0})",
       "invalid type: floating point `-0.0`, expected u32"},
      {R"({"reply":"piece","hash":"h","at":18446744073709551615,"base64":""})", ""},
      {R"({"reply":"piece","hash":"h","at":18446744073709551616,"base64":""})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"reply":"recorded","crosscheck":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"reply":"recorded","crosscheck":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"reply":"question","criterion":null,"criterion_version":1})", "invalid type: null, expected a string"},
      {R"({"reply":"joined","token":"t","senses":[{"TEXT":{}}],"criterion":"c","criterion_version":1})", ""},
      // Syntax, with places.
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"\xef\xbb\xbf{\"reply\":\"wait\",\"because\":\"x\"}", "expected value at line 1 column 1"},
      {"{\"reply\":\"wait\",\"because\":\"x\"}\n  ", ""},
      {R"({"reply":"wait","because":"x"}x)", "trailing characters at line 1 column 31"},
      {"{\"reply\":\"wait\",\n\"because\":\"x\",}", "trailing comma at line 2 column 15"},
      {R"({"reply":"wait","because":"x)", "EOF while parsing a string at line 1 column 28"},
      {R"({"reply":"wait","because":"\x"})", "invalid escape at line 1 column 29"},
      {R"({"reply":"wait","because":01})", "invalid number at line 1 column 28"},
      {R"({"reply":"wait","because":1e999})", "number out of range at line 1 column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_reply_body(c.text)), c.refusal) << c.text;
}

// A repeated size is no error: the second 5 is dropped and the order of the text is lost.
TEST(Reply, SizesReadAsASet) {
  json::Read<Reply> r = read_reply_body(R"({"reply":"hashing","sizes":[5,3,5]})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::get<Reply::Hashing>(r->value).sizes, (std::set<std::uint64_t>{3, 5}));
}

TEST(Reply, NestingBudgetOf128PerBody) {
  // The brackets open depth arrays inside the reply's own object, so the text nests depth + 1
  // levels.
  const auto nested = [](std::size_t depth) {
    return R"({"reply":"evidence","of":"c","slice":[],"body":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
  };
  // With 126 arrays there are 127 levels, which pass; the 128th level is the one refused. The text
  // before the first bracket is 47 characters long, so the 127th bracket stands at column 47 + 127
  // = 174.
  EXPECT_EQ(outcome(read_reply_body(nested(126))), "");
  EXPECT_EQ(outcome(read_reply_body(nested(127))), "recursion limit exceeded at line 1 column 174");
}

// A reply nested in an enclosing record read from the same text shares its
// budget, and the fields' refusals get the place where that reading stopped.
TEST(Reply, InsideAnEnclosingRecord) {
  // The inner reply ends at column 39, and column 40 is the closing brace of the enclosing record.
  const std::string missing = R"({"counter":1,"message":{"reply":"wait"}})";
  EXPECT_EQ(outcome(read_reply_body(R"({"reply":"wait"})")), "missing field `because`");
  EXPECT_EQ(outcome(read_counted<Reply>(missing)), "missing field `because` at line 1 column 40");

  // The enclosing record takes one more level than a bare reply, so depth + 2 levels are open
  // here.
  const auto nested = [](std::size_t depth) {
    return R"({"counter":1,"message":{"reply":"evidence","of":"c","slice":[],"body":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
  };
  // 125 arrays make 127 levels and pass, one fewer array than a bare reply allows.
  EXPECT_EQ(outcome(read_counted<Reply>(nested(125))), "");
  // The first 24 characters are the message without its place, so the column is left unchecked.
  EXPECT_EQ(outcome(read_counted<Reply>(nested(126))).substr(0, 24), "recursion limit exceeded");
}

TEST(ReplyRecords, ReadEachRecordByItsTable) {
  // The closing bracket is left off so that a case can either end the array at nine elements or
  // add a tenth.
  const std::string lease9 = R"(["L","a","b","c",1,["TEXT"],"j","J",3)";
  // Too few and too many elements are refused in different words. A sense may be a string or a map
  // with exactly one key whose value is null or {}. The last field of AnnotationClaim may be
  // missing, so four array elements are enough and three are not, but its locus must be present
  // even if null. A repeated field is refused before missing ones are looked for, as the Lease
  // with two left members shows. The type named in a refusal is the field's own: size is a u64, a
  // piece's length a u32.
  const struct {
    std::string_view type;
    std::string text;
    std::string refusal;
  } cases[] = {
      {"Lease", lease9 + "]", ""},
      {"Lease", R"(["L","a","b","c",1,["TEXT"],"j","J"])", "invalid length 8, expected struct Lease with 9 elements"},
      {"Lease", lease9 + ",0]", "invalid length 10, expected 9 elements in sequence"},
      {"Lease", R"(["L","a","b","c",1,["TEXT"],"j","J",3.0])", "invalid type: floating point `3.0`, expected u64"},
      {"Lease", R"({"id":"L","left":"a","left":"a"})", "duplicate field `left`"},
      {"Lease",
       R"({"id":"L","left":"a","right":"b","criterion":"c","criterion_version":1,"slice":[],"judge":"j",)"
       R"("judged_as":"J","expected_gain":3,"note":{"x":[]}})",
       ""},
      {"Lease", R"("L")", "invalid type: string \"L\", expected struct Lease"},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":"IMAGE"})", ""},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":{"IMAGE":null}})", ""},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":{"IMAGE":{}}})", ""},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":"image"})",
       "unknown variant `image`, expected one of `TEXT`, `IMAGE`, `AUDIO`, `VIDEO`, `FIGURES`, `FILES`"},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":{"IMAGE":1}})", "invalid type: integer `1`, expected unit"},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":{}})", "invalid value: map, expected map with a single key"},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":{"IMAGE":null,"AUDIO":null}})",
       "invalid value: map, expected map with a single key"},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":1})", "invalid type: integer `1`, expected string or map"},
      {"Holding", R"({"hash":"h","size":1,"called":"a","sense":null})", "invalid type: null, expected string or map"},
      {"Holding", R"({"hash":"h","size":-1,"called":"a","sense":"TEXT"})", "invalid value: integer `-1`, expected u64"},
      {"Holding", R"(["h",1,"a"])", "invalid length 3, expected struct Holding with 4 elements"},
      {"Chunked", R"({"whole":"w","size":1,"pieces":{}})", "invalid type: map, expected a sequence"},
      {"Chunked", R"({"whole":"w","size":1,"pieces":[["p",-1]]})", "invalid value: integer `-1`, expected u32"},
      {"Chunked", R"(["w",1])", "invalid length 2, expected struct Chunked with 3 elements"},
      {"Piece", R"(["p"])", "invalid length 1, expected struct Piece with 2 elements"},
      {"Collapsed", R"([1,2,3,4])", "invalid length 4, expected struct Collapsed with 5 elements"},
      {"Collapsed", R"(true)", "invalid type: boolean `true`, expected struct Collapsed"},
      {"AnnotationClaim", R"({"id":"n","author":"","note":"x","locus":null})", ""},
      {"AnnotationClaim", R"(["n","","x",null])", ""},
      {"AnnotationClaim", R"(["n","","x"])", "invalid length 3, expected struct AnnotationClaim with 5 elements"},
      {"AnnotationClaim", R"({"id":"n","author":"","note":"x"})", "missing field `locus`"},
      {"AnnotationClaim", R"({"id":"n","author":"","note":"x","locus":1,"criterion_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    // A type name that matches none of the branches keeps this text, which no case expects, so a
    // misspelt name in the table fails.
    std::string got = "unknown type";
    // The record type is a template argument and has to be known at compile time, hence one branch
    // for each name.
    if (c.type == "Lease") got = outcome(read_buffered<Lease>(c.text));
    if (c.type == "Holding") got = outcome(read_buffered<Holding>(c.text));
    if (c.type == "Chunked") got = outcome(read_buffered<Chunked>(c.text));
    if (c.type == "Piece") got = outcome(read_buffered<Piece>(c.text));
    if (c.type == "Collapsed") got = outcome(read_buffered<Collapsed>(c.text));
    if (c.type == "AnnotationClaim") got = outcome(read_buffered<AnnotationClaim>(c.text));
    EXPECT_EQ(got, c.refusal) << c.type << " " << c.text;
  }
}

TEST(ReplyRecords, ClaimLocusKeptAsAFreeValue) {
  // A record refuses a repeated field of its own, but a free value accepts one: start is given as
  // 1 and then 3, and 3 is kept. The text has no criterion_version, which reads as no value and is
  // written back as null.
  json::Read<AnnotationClaim> a =
      read_buffered<AnnotationClaim>(R"({"id":"n","author":"","note":"x","locus":{"kind":"time_range","start":1,"end":2.5,"start":3}})");
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->criterion_version.has_value());
  // Keys in byte order, a repeated key keeping its last value, numbers in their class.
  EXPECT_EQ(json::to_json(*a),
            R"({"id":"n","author":"","note":"x","locus":{"end":2.5,"kind":"time_range","start":3},"criterion_version":null})");
}

}  // namespace
}  // namespace kestrabel::network
