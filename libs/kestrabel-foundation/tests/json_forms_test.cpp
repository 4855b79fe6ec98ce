// The typed-reading layer on small fixture records: a plain record with a
// list that reads as empty when missing, an internally tagged union, a
// record holding the union, a free value, an enumeration and an
// operation-record union.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::json {
namespace {

// The plain record: judge and criterion_version must be present, while slice may be missing and
// then stays empty.
struct Attribution {
  std::string judge;
  std::uint32_t criterion_version = 0;
  std::vector<std::string> slice;
};

// The order of the fields matters twice: it is the order in which members are written and the
// position of each value in the array form. The form is a function-local static, so it is built on
// first use and shared by later reads and writes.
const RecordForm<Attribution>& attribution_form() {
  static const auto form = RecordForm<Attribution>::record(
      "Attribution", {
                         field<&Attribution::judge>("judge"),
                         field<&Attribution::criterion_version>("criterion_version"),
                         field<&Attribution::slice>("slice", Presence::defaulted),
                     });
  return form;
}

// One flat type for the whole union: candidate has a meaning for preferred and stays empty for tie
// and skip.
struct Outcome {
  enum class Kind { preferred, tie, skip } kind = Kind::tie;
  std::string candidate;
};

// Holds the members of one variant while they are read; the form then converts it into an Outcome.
struct Preferred {
  std::string candidate;
};

// The order of the variants fixes their positional index where integers are accepted as tags:
// preferred is 0, tie 1 and skip 2. It is also the order of the names in the "expected one of"
// text. Unit variants have no members, so their functions just build the value.
const UnionForm<Outcome>& outcome_form() {
  static const auto preferred = RecordForm<Preferred>::variant(
      "Outcome::Preferred", {field<&Preferred::candidate>("candidate")});
  static const UnionForm<Outcome> form(
      "kind", "Outcome",
      {
          variant<Outcome>("preferred", preferred,
                           [](Preferred p) {
                             return Outcome{Outcome::Kind::preferred, std::move(p.candidate)};
                           }),
          unit_variant<Outcome>("tie", [] { return Outcome{Outcome::Kind::tie, {}}; }),
          unit_variant<Outcome>("skip", [] { return Outcome{Outcome::Kind::skip, {}}; }),
      });
  return form;
}

// The tag goes first, and candidate follows only for preferred. The tag texts are spelled out
// again here, so they must match those in outcome_form or the output would not read back.
void write_outcome(Writer& w, const Outcome& o) {
  w.begin_object();
  switch (o.kind) {
    case Outcome::Kind::preferred:
      w.member("kind", "preferred");
      w.member("candidate", o.candidate);
      break;
    case Outcome::Kind::tie:
      w.member("kind", "tie");
      break;
    case Outcome::Kind::skip:
      w.member("kind", "skip");
      break;
  }
  w.end_object();
}

enum class Status { inbox, considering };

// The texts are matched with their case, so "inbox" is not a name for Status::inbox.
const EnumForm<Status>& status_form() {
  static const EnumForm<Status> form{{"INBOX", Status::inbox}, {"CONSIDERING", Status::considering}};
  return form;
}

}  // namespace

// A specialization has to stand in the namespace of its template, which is why the unnamed
// namespace closes before these and opens again after them. Each one joins a type to its form, so
// that read_body, to_json and the fields of other records can handle it.
template <>
struct Codec<Attribution> {
  static Read<Attribution> read(Source& s) { return read_record(s, attribution_form()); }
  static void write(Writer& w, const Attribution& a) { write_record(w, attribution_form(), a); }
};
template <>
struct Codec<Outcome> {
  static Read<Outcome> read(Source& s) { return read_union(s, outcome_form()); }
  static void write(Writer& w, const Outcome& o) { write_outcome(w, o); }
};
template <>
struct Codec<Status> {
  static Read<Status> read(Source& s) { return read_enum(s, status_form()); }
  static void write(Writer& w, Status v) { write_enum(w, status_form(), v); }
};

namespace {

// A record holding a union, an optional record and a free value.
struct Judgement {
  Outcome outcome;
  std::optional<Attribution> judged_by;
  Value body;
};

// judged_by may be missing or null, and both leave it empty. body has to be present, but null is a
// value like any other there, so "body":null satisfies it.
const RecordForm<Judgement>& judgement_form() {
  static const auto form = RecordForm<Judgement>::record(
      "Judgement", {
                       field<&Judgement::outcome>("outcome"),
                       field<&Judgement::judged_by>("judged_by", Presence::optional),
                       field<&Judgement::body>("body"),
                   });
  return form;
}

}  // namespace

template <>
struct Codec<Judgement> {
  static Read<Judgement> read(Source& s) { return read_record(s, judgement_form()); }
  static void write(Writer& w, const Judgement& j) { write_record(w, judgement_form(), j); }
};

namespace {

// A stored operation: tagged by "op", payloads buffered.
struct Op {
  std::size_t index = 0;
  Outcome outcome;
  Status status = Status::inbox;
};
struct RecordOp {
  Outcome outcome;
};
struct StatusOp {
  Status status = Status::inbox;
};

// The payload records hold an Outcome and a Status, so reading an operation also exercises a union
// and an enumeration inside buffered data. The tag here is "op", which keeps it apart from the
// "kind" of the nested union.
const UnionForm<Op>& op_form() {
  static const auto record = RecordForm<RecordOp>::variant(
      "Op::Record", {field<&RecordOp::outcome>("outcome")});
  static const auto status = RecordForm<StatusOp>::variant(
      "Op::Status", {field<&StatusOp::status>("status")});
  static const UnionForm<Op> form(
      "op", "Op",
      {
          variant<Op>("record", record, [](RecordOp r) { return Op{0, std::move(r.outcome), {}}; }),
          variant<Op>("status", status, [](StatusOp s) { return Op{1, {}, s.status}; }),
      });
  return form;
}

// Gives success and failure the same type, so that a table row can state either one. The whole
// message is compared, including its place or the lack of one.
template <class T>
std::string outcome_of(const Read<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(JsonRecord, ObjectForm) {
  struct Case {
    std::string text;
    std::string result;
  };
  // Columns count from 1 and name the last character read when the fault was found. In the
  // repeated judge case the second key ends at column 20; a missing field is noticed at the
  // closing brace, column 23 for the row with criterion_version alone. Unknown members are passed
  // over, even when repeated. A negative zero counts as floating point, and 4294967296 is one more
  // than u32 can hold.
  const Case cases[] = {
      {R"({"judge":"j","criterion_version":3,"slice":["a"]})", "ok"},
      {R"({"criterion_version":3,"judge":"j"})", "ok"},
      {R"({"judge":"j","x":[1,{"y":null}],"criterion_version":3,"X":1,"x":2})", "ok"},
      {R"({"judge":"j","judge":"k","criterion_version":1})", "duplicate field `judge` at line 1 column 20"},
      {R"({"judge":"j","slice":null,"slice":[],"criterion_version":1})",
       "invalid type: null, expected a sequence at line 1 column 25"},
      {R"({"criterion_version":3})", "missing field `judge` at line 1 column 23"},
      {R"({"judge":"j"})", "missing field `criterion_version` at line 1 column 13"},
      {R"({"judge":5,"criterion_version":1})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"judge":"j","criterion_version":3.0})",
       "invalid type: floating point `3.0`, expected u32 at line 1 column 36"},
      {R"({"judge":"j","criterion_version":-0})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 35"},
      {R"({"judge":"j","criterion_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
      {R"({"judge":"j","criterion_version":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 35"},
      {R"({"judge":"j","criterion_version":"3"})",
       "invalid type: string \"3\", expected u32 at line 1 column 36"},
      {R"({"judge":"j","criterion_version":[3]})",
       "invalid type: sequence, expected u32 at line 1 column 34"},
      // A wrong type is refused where it is met, before later syntax faults.
      {R"({"judge":1,"criterion_version":)", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"judge":"j","criterion_version":1,})", "trailing comma at line 1 column 36"},
      {R"({"judge":"j","criterion_version":1} x)", "trailing characters at line 1 column 37"},
      {R"("x")", "invalid type: string \"x\", expected struct Attribution at line 1 column 3"},
      {"null", "invalid type: null, expected struct Attribution at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(read_body<Attribution>(c.text)), c.result) << c.text;
  }
  // The largest u32 and an empty string are both accepted, and the missing slice reads as an empty
  // list.
  auto a = read_body<Attribution>(R"({"criterion_version":4294967295,"judge":""})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->criterion_version, 4294967295u);
  EXPECT_TRUE(a->slice.empty());
}

TEST(JsonRecord, ArrayForm) {
  struct Case {
    std::string text;
    std::string result;
  };
  // Values are matched to fields by position. slice comes last and may be left out, so two
  // elements are enough, although the message for a short array names all three. Surplus elements
  // are read to the end before the fault is reported, which is why the row with two extra gives
  // length 5 and the column of the closing bracket.
  const Case cases[] = {
      {R"(["j",3,["a","b"]])", "ok"},
      {R"(["j",3])", "ok"},
      {R"(["j"])", "invalid length 1, expected struct Attribution with 3 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Attribution with 3 elements at line 1 column 2"},
      {R"(["j",3,[],1,2])", "invalid length 5, expected 3 elements in sequence at line 1 column 14"},
      {R"(["j",3,null])", "invalid type: null, expected a sequence at line 1 column 11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(read_body<Attribution>(c.text)), c.result) << c.text;
  }
  auto a = read_body<Attribution>(R"(["j",3,["a","b"]])");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->slice, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonRecord, TooManyTextCanBeTheRecordsOwn) {
  // Without slice the form has two fields, so the third element is one too many. with_too_many
  // replaces the usual "elements in sequence" wording with the given text.
  static const auto form =
      RecordForm<Attribution>::record("Attribution",
                                      {field<&Attribution::judge>("judge"),
                                       field<&Attribution::criterion_version>("criterion_version")})
          .with_too_many("struct Attribution with 2 elements");
  // Takes the reader as a function, because read_body would go through the Codec and so use the
  // three-field form.
  auto r = read_body_with(R"(["j",1,2])", [](Source& s) { return read_record(s, form); });
  EXPECT_EQ(r.error().message(),
            "invalid length 3, expected struct Attribution with 2 elements at line 1 column 9");
}

TEST(JsonRecord, WritesEveryFieldAndReadsItBack) {
  // The quotes in the name show that strings are escaped on the way out and restored on the way
  // in.
  const Attribution a{"judge \"one\"", 7, {"TEXT", "IMAGE"}};
  const std::string text = to_json(a);
  EXPECT_EQ(text, R"({"judge":"judge \"one\"","criterion_version":7,"slice":["TEXT","IMAGE"]})");
  auto back = read_body<Attribution>(text);
  ASSERT_TRUE(back.ok());
  // Attribution has no equality operator, so the second writing stands in for comparing the
  // fields.
  EXPECT_EQ(to_json(*back), text);
}

TEST(JsonUnion, TagAnywhereAndBothForms) {
  struct Case {
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {R"({"kind":"preferred","candidate":"c1"})", "ok"},
      {R"({"candidate":"c1","kind":"preferred"})", "ok"},
      {R"({"kind":"t\u0069e"})", "ok"},
      {R"({"kind":"tie","candidate":5,"more":[]})", "ok"},
      {R"(["preferred","c1"])", "ok"},
      {R"(["skip"])", "ok"},
      // Tag faults are found while the text is read: placed.
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"([])", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"tie","kind":"tie"})", "duplicate field `kind` at line 1 column 20"},
      {R"({"kind":"Tie"})", "unknown variant `Tie`, expected one of `preferred`, `tie`, `skip` at line 1 column 13"},
      {R"({"kind":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"([0,"c"])", "invalid type: integer `0`, expected variant identifier at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Outcome at line 1 column 1"},
      {R"("tie")", "invalid type: string \"tie\", expected internally tagged enum Outcome at line 1 column 5"},
      // The tag is matched as soon as it is read: before later faults.
      {R"({"kind":"bad","x":[})", "unknown variant `bad`, expected one of `preferred`, `tie`, `skip` at line 1 column 13"},
      // A syntax fault anywhere in the object wins over the variant's faults.
      {R"({"kind":"preferred","candidate":5,"x":[})", "expected value at line 1 column 40"},
      // The variant's own faults: no place.
      {R"({"kind":"preferred"})", "missing field `candidate`"},
      {R"({"kind":"preferred","candidate":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"preferred","candidate":"a","candidate":"b"})", "duplicate field `candidate`"},
      {R"(["preferred"])", "invalid length 0, expected struct variant Outcome::Preferred with 1 element"},
      {R"(["preferred","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["tie",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"tie"} [)", "trailing characters at line 1 column 16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(read_body<Outcome>(c.text)), c.result) << c.text;
  }
  // The tag comes last in this text, so candidate has to be held back until the variant is known.
  // Writing puts the tag first again.
  auto o = read_body<Outcome>(R"({"candidate":"c1","kind":"preferred"})");
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->kind, Outcome::Kind::preferred);
  EXPECT_EQ(o->candidate, "c1");
  EXPECT_EQ(to_json(*o), R"({"kind":"preferred","candidate":"c1"})");
}

TEST(JsonUnion, InsideAStreamedRecordTheVariantFaultGetsTheEnclosingPlace) {
  struct Case {
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {R"({"outcome":{"kind":"tie"},"judged_by":null,"body":null})", "ok"},
      {R"({"outcome":{"kind":"tie"},"body":{"b":1,"a":[2]}})", "ok"},
      {R"({"outcome":{"kind":"preferred"},"body":1})", "missing field `candidate` at line 1 column 31"},
      // As the last member: the place where the enclosing record ends.
      {R"({"body":1,"outcome":{"kind":"preferred"}})", "missing field `candidate` at line 1 column 41"},
      {"{\"body\":1,\"outcome\":[\"preferred\"]\n}",
       "invalid length 0, expected struct variant Outcome::Preferred with 1 element at line 2 column 1"},
      {R"({"outcome":{"kind":"nope"},"body":1})",
       "unknown variant `nope`, expected one of `preferred`, `tie`, `skip` at line 1 column 25"},
      {R"({"outcome":{"kind":"tie"}})", "missing field `body` at line 1 column 26"},
      {R"({"outcome":{"kind":"tie"},"judged_by":{"judge":"j"},"body":1})",
       "missing field `criterion_version` at line 1 column 51"},
      {R"([{"kind":"tie"},null])", "invalid length 2, expected struct Judgement with 3 elements at line 1 column 21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(read_body<Judgement>(c.text)), c.result) << c.text;
  }
}

TEST(JsonUnion, FreeValueSharesTheNestingBudget) {
  // The record takes one level: 126 levels of body reach 127 in all.
  const std::string ok = R"({"outcome":["tie"],"body":)" + std::string(126, '[') +
                         std::string(126, ']') + "}";
  EXPECT_EQ(outcome_of(read_body<Judgement>(ok)), "ok");
  // One level more goes over the limit. The text before the brackets is 26 characters long, so
  // column 153 is the 127th bracket, the first at level 128.
  const std::string deep = R"({"outcome":["tie"],"body":)" + std::string(127, '[') +
                           std::string(127, ']') + "}";
  EXPECT_EQ(outcome_of(read_body<Judgement>(deep)), "recursion limit exceeded at line 1 column 153");
  // A member that is passed over counts as well.
  const std::string skipped = R"({"outcome":["tie"],"body":1,"x":)" + std::string(127, '[') +
                              std::string(127, ']') + "}";
  EXPECT_EQ(outcome_of(read_body<Judgement>(skipped)), "recursion limit exceeded at line 1 column 159");
}

TEST(JsonUnion, FreeValueReadsInCanonicalOrder) {
  // In a free value the last of two equal keys wins and keys come out sorted, so t ends as 3 and
  // follows s. A record field given twice would be an error instead.
  auto j = read_body<Judgement>(R"({"outcome":["tie"],"body":{"t":1,"s":2,"t":3}})");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(to_json(j->body), R"({"s":2,"t":3})");
  // The array form of outcome is written back as an object, and the missing judged_by as an
  // explicit null.
  EXPECT_EQ(to_json(*j), R"({"outcome":{"kind":"tie"},"judged_by":null,"body":{"s":2,"t":3}})");
}

TEST(JsonUnion, PositionalTagsAndEmptyUnitObjectsOnlyInOperationRecords) {
  // These options allow two more spellings inside an operation's payload: an integer as the tag of
  // a union and an empty object as the content of a unit variant.
  const ReadOptions op = ReadOptions::operation_record();
  struct Case {
    std::string text;
    bool operation_record;
    std::string result;
  };
  // Several texts appear under both settings to show that the option alone decides. Index 0 is
  // preferred and [2] is skip; 3 is past the last variant, while -1 is refused as a type, not as a
  // value out of range. An empty object counts as unit, but one with a member does not, and null
  // is accepted without the option too. Faults in the payload carry no place because it is read
  // from buffered data.
  const Case cases[] = {
      {R"({"op":"record","outcome":{"kind":0,"candidate":"c"}})", true, "ok"},
      {R"({"op":"record","outcome":[2]})", true, "ok"},
      {R"({"op":"record","outcome":{"kind":3}})", true,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"op":"record","outcome":{"kind":-1}})", true,
       "invalid type: integer `-1`, expected variant identifier"},
      {R"({"op":"record","outcome":{"kind":0,"candidate":"c"}})", false,
       "invalid type: integer `0`, expected variant identifier"},
      // The operation's own tag is read from the text: never positional.
      {R"({"op":0,"outcome":{"kind":"tie"}})", true,
       "invalid type: integer `0`, expected variant identifier at line 1 column 7"},
      {R"({"op":"status","status":{"CONSIDERING":{}}})", true, "ok"},
      {R"({"op":"status","status":{"CONSIDERING":{}}})", false, "invalid type: map, expected unit"},
      {R"({"op":"status","status":{"CONSIDERING":{"a":1}}})", true, "invalid type: map, expected unit"},
      {R"({"op":"status","status":{"CONSIDERING":null}})", false, "ok"},
      {R"({"op":"status","status":"considering"})", true,
       "unknown variant `considering`, expected `INBOX` or `CONSIDERING`"},
      {R"({"op":"status"})", true, "missing field `status`"},
  };
  for (const auto& c : cases) {
    const ReadOptions options = c.operation_record ? op : ReadOptions{};
    auto r = read_body_with(
        c.text, [](Source& s) { return read_union(s, op_form()); }, options);
    EXPECT_EQ(outcome_of(r), c.result) << c.text;
  }
  // Here both tags follow the data they describe: op comes after outcome, and the positional kind
  // after candidate.
  auto r = read_body_with(
      R"({"outcome":{"candidate":"c","kind":0},"op":"record"})",
      [](Source& s) { return read_union(s, op_form()); }, op);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->outcome.kind, Outcome::Kind::preferred);
  EXPECT_EQ(r->outcome.candidate, "c");
}

TEST(JsonEnum, NamesStringsAndOneKeyObjects) {
  struct Case {
    std::string text;
    std::string result;
  };
  // A name may stand alone or be the single key of an object whose value is null. The name is
  // checked as soon as the key is read, at column 8 for "inbox", and a second key is refused where
  // it ends, at column 27. These reads use the default options, so an empty object is not taken as
  // unit.
  const Case cases[] = {
      {R"("INBOX")", "ok"},
      {R"({"CONSIDERING":null})", "ok"},
      {R"("inbox")", "unknown variant `inbox`, expected `INBOX` or `CONSIDERING` at line 1 column 7"},
      {R"({"inbox":null})", "unknown variant `inbox`, expected `INBOX` or `CONSIDERING` at line 1 column 8"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
      {R"({"INBOX":null,"CONSIDERING":null})",
       "invalid value: map, expected map with a single key at line 1 column 27"},
      {R"({"INBOX":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"INBOX":{}})", "invalid type: map, expected unit at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected string or map at line 1 column 1"},
      {"[]", "invalid type: sequence, expected string or map at line 1 column 1"},
      {"null", "invalid type: null, expected string or map at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(read_body<Status>(c.text)), c.result) << c.text;
  }
  EXPECT_EQ(*read_body<Status>(R"({"CONSIDERING":null})"), Status::considering);
  EXPECT_EQ(to_json(Status::considering), R"("CONSIDERING")");
}

TEST(JsonEnum, ExpectedListWording) {
  // An array cannot have zero elements, so the empty list is made from a one-element array and a
  // span of length 0.
  const std::string_view none[] = {""};
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  // The wording depends on the count: a lone name stands by itself, two are joined by "or", and
  // from three on the list starts with "one of".
  EXPECT_EQ(expected_list(std::span<const std::string_view>(none, 0)), "there are no variants");
  EXPECT_EQ(expected_list(one), "`a`");
  EXPECT_EQ(expected_list(two), "`a` or `b`");
  EXPECT_EQ(expected_list(three), "one of `a`, `b`, `c`");
}

TEST(JsonScalars, WidthsSignsAndClasses) {
  struct Case {
    std::string result;
    std::string expected;
  };
  // Each row reads a different type, so the reading is done while the table is built and the loop
  // only compares. Whole numbers just past the u64 range become floating point, which makes
  // 18446744073709551616 a wrong type for u64. 9223372036854775808 is still an integer, so for i64
  // it is a wrong value. Integers are accepted for double, but 1.0 is not accepted for i64.
  const Case cases[] = {
      {outcome_of(read_body<std::uint8_t>("255")), "ok"},
      {outcome_of(read_body<std::uint8_t>("256")), "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {outcome_of(read_body<std::uint64_t>("18446744073709551615")), "ok"},
      {outcome_of(read_body<std::uint64_t>("18446744073709551616")),
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20"},
      {outcome_of(read_body<std::uint64_t>("-5")), "invalid value: integer `-5`, expected u64 at line 1 column 2"},
      {outcome_of(read_body<std::int64_t>("-9223372036854775808")), "ok"},
      {outcome_of(read_body<std::int64_t>("9223372036854775807")), "ok"},
      {outcome_of(read_body<std::int64_t>("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {outcome_of(read_body<std::int64_t>("1.0")), "invalid type: floating point `1.0`, expected i64 at line 1 column 3"},
      {outcome_of(read_body<double>("3")), "ok"},
      {outcome_of(read_body<double>("-3")), "ok"},
      {outcome_of(read_body<double>("true")), "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {outcome_of(read_body<float>("0.1")), "ok"},
      {outcome_of(read_body<bool>("1")), "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {outcome_of(read_body<bool>(R"("true")")), "invalid type: string \"true\", expected a boolean at line 1 column 6"},
      {outcome_of(read_body<std::string>("null")), "invalid type: null, expected a string at line 1 column 4"},
      {outcome_of(read_body<std::string>(R"("")")), "ok"},
      {outcome_of(read_body<std::optional<std::string>>("null")), "ok"},
      {outcome_of(read_body<std::vector<std::uint32_t>>("[1,2.5]")),
       "invalid type: floating point `2.5`, expected u32 at line 1 column 6"},
      {outcome_of(read_body<std::vector<std::uint32_t>>("{}")), "invalid type: map, expected a sequence at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected);
  // The rows above show only that reading succeeds; these check the values. The set drops the
  // repeated 5 without a fault.
  EXPECT_EQ(*read_body<double>("3"), 3.0);
  EXPECT_EQ(*read_body<float>("0.1"), 0.1f);
  EXPECT_EQ(*read_body<std::set<std::uint64_t>>("[5,3,5]"), (std::set<std::uint64_t>{3, 5}));
}

TEST(JsonScalars, Pairs) {
  using Entry = std::pair<std::string, bool>;
  struct Case {
    std::string text;
    std::string result;
  };
  // A pair is read from an array of exactly two elements; there is no object form. A short array
  // is reported against the tuple's size, while a long one gets the same surplus wording as a
  // record.
  const Case cases[] = {
      {R"(["a",true])", "ok"},
      {R"(["a"])", "invalid length 1, expected a tuple of size 2 at line 1 column 5"},
      {R"([])", "invalid length 0, expected a tuple of size 2 at line 1 column 2"},
      {R"({"a":true})", "invalid type: map, expected a tuple of size 2 at line 1 column 1"},
      {R"(["a",true,1])", "invalid length 3, expected 2 elements in sequence at line 1 column 12"},
      {R"(["a",1])", "invalid type: integer `1`, expected a boolean at line 1 column 6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_of(read_body<Entry>(c.text)), c.result) << c.text;
  }
}

TEST(JsonBuffered, ReadingFromAParsedValueCarriesNoPlace) {
  // parse accepts 1.5 as a number; the mismatch with u32 appears only when the record is read from
  // the parsed value.
  auto args = parse(R"({"judge":"j","criterion_version":1.5})");
  ASSERT_TRUE(args.ok());
  // The same form serves both kinds of source. A parsed value keeps no line or column, so the
  // message ends after the expected type and placed() is false.
  ValueSource src(*args);
  auto a = read_record(src, attribution_form());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(), "invalid type: floating point `1.5`, expected u32");
  EXPECT_FALSE(a.error().placed());

  // The array form works from a parsed value as well, again matched by position.
  auto good = parse(R"(["j",2,["x"]])");
  ValueSource again(*good);
  auto b = read_record(again, attribution_form());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->slice, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace kestrabel::json
