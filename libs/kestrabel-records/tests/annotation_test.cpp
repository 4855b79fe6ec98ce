/*
 * Checks how annotations, their subjects and their loci read from JSON and are written back, as
 * tables of cases run by check_cases. A row names a type, S or O, an input text and the expected
 * result, which wraps either the value as written back in "ok" or the message in "err". The same
 * input can expect different results under S and O, so the two are not interchangeable. Messages
 * are compared as whole texts, which makes a change of wording a change of these tables.
 */
#include "probe_cases.hpp"

namespace kestrabel::records::testing {
namespace {

// A macro and not a constant, because the compiler joins neighbouring string literals but cannot
// join a constexpr variable to them. The members stand in the order the writer uses, so the same
// piece serves in both input and expected output.
#define SUBJ R"("subject":{"kind":"comparison","left":"a","right":"b","criterion_version":1})"
#define LOC R"("locus":{"kind":"whole_comparison"})"

// A missing supersedes is filled in as null, but created has no default. In arrays the reported
// length is the position of the first member that cannot be filled: four elements stop at author,
// position 4, while five elements pass supersedes by its default and stop at created, position 6.
// An explicit null in the sixth place gives the same 6. An eighth element is refused with another
// wording. Whole numbers written as 1.0 or 1e3 are still refused for created, and the message
// shows 1e3 as 1000.0.
constexpr Case kAnnotation[] = {
    {"Annotation", S, R"({"id":"n1",)" SUBJ "," LOC R"(,"note":"x","author":"","created":5})",
     R"({"ok":{"id":"n1",)" SUBJ "," LOC R"(,"note":"x","author":"","supersedes":null,"created":5}})"},
    {"Annotation", S, R"({"id":"n1",)" SUBJ "," LOC R"(,"note":"x","author":"","supersedes":null,"created":-1})",
     R"({"ok":{"id":"n1",)" SUBJ "," LOC R"(,"note":"x","author":"","supersedes":null,"created":-1}})"},
    {"Annotation", O, R"({"id":"n1",)" SUBJ "," LOC R"(,"note":"x","author":""})",
     R"({"err":"missing field `created`"})"},
    {"Annotation", O, R"({"id":"n1",)" SUBJ "," LOC R"(,"note":"x","author":"","created":1.0})",
     R"({"err":"invalid type: floating point `1.0`, expected i64"})"},
    {"Annotation", O, R"({"id":"n1",)" SUBJ "," LOC R"(,"note":"x","author":"","created":1e3})",
     R"({"err":"invalid type: floating point `1000.0`, expected i64"})"},
    {"Annotation", O, R"(["n1",{"kind":"candidate","candidate":"a"},{"kind":"whole_comparison"},"x"])",
     R"({"err":"invalid length 4, expected struct Annotation with 7 elements"})"},
    {"Annotation", O, R"(["n1",{"kind":"candidate","candidate":"a"},{"kind":"whole_comparison"},"x",""])",
     R"({"err":"invalid length 6, expected struct Annotation with 7 elements"})"},
    {"Annotation", O, R"(["n1",{"kind":"candidate","candidate":"a"},{"kind":"whole_comparison"},"x","",null])",
     R"({"err":"invalid length 6, expected struct Annotation with 7 elements"})"},
    {"Annotation", S, R"(["n1",{"kind":"candidate","candidate":"a"},{"kind":"whole_comparison"},"x","","n0",7])",
     R"({"ok":{"id":"n1","subject":{"kind":"candidate","candidate":"a"},"locus":{"kind":"whole_comparison"},"note":"x","author":"","supersedes":"n0","created":7}})"},
    {"Annotation", O, R"(["n1",{"kind":"candidate","candidate":"a"},{"kind":"whole_comparison"},"x","",null,7,8])",
     R"({"err":"invalid length 8, expected 7 elements in sequence"})"},
    {"Annotation", O, R"(7)", R"({"err":"invalid type: integer `7`, expected struct Annotation"})"},
};

// The tag may come last in the input, yet is written first. Column 27 is the closing quote of the
// second "kind", so the duplicate is found at the key, before its value is looked at. Under O a
// number can stand for the tag by position, 2 being media, the third of three names, and 3 is out
// of range; under S a number is refused. 4294967296 is one more than a u32 holds. In arrays the
// tag is not counted, so "comparison","a","b" has length 2.
constexpr Case kSubject[] = {
    {"AnnotationSubject", S, R"({"left":"a","right":"b","criterion_version":3,"kind":"comparison"})",
     R"({"ok":{"kind":"comparison","left":"a","right":"b","criterion_version":3}})"},
    {"AnnotationSubject", S, R"({"kind":"comparison","kind":"media"})",
     R"({"err":"duplicate field `kind` at line 1 column 27"})"},
    {"AnnotationSubject", O, R"({"kind":"comparison","kind":"media"})", R"({"err":"duplicate field `kind`"})"},
    {"AnnotationSubject", O, R"({"kind":2,"candidate":"a","media":"m"})",
     R"({"ok":{"kind":"media","candidate":"a","media":"m"}})"},
    {"AnnotationSubject", O, R"({"kind":3,"candidate":"a"})",
     R"({"err":"invalid value: integer `3`, expected variant index 0 <= i < 3"})"},
    {"AnnotationSubject", S, R"({"kind":2,"candidate":"a","media":"m"})",
     R"({"err":"invalid type: integer `2`, expected variant identifier at line 1 column 9"})"},
    {"AnnotationSubject", O, R"({"kind":"Comparison"})",
     R"({"err":"unknown variant `Comparison`, expected one of `comparison`, `candidate`, `media`"})"},
    {"AnnotationSubject", O, R"({"kind":true})", R"({"err":"invalid type: boolean `true`, expected variant identifier"})"},
    {"AnnotationSubject", O, R"({"kind":"comparison","left":"a","right":"b","criterion_version":4294967296})",
     R"({"err":"invalid value: integer `4294967296`, expected u32"})"},
    {"AnnotationSubject", O, R"({"kind":"comparison","left":"a","right":"b","criterion_version":-1})",
     R"({"err":"invalid value: integer `-1`, expected u32"})"},
    {"AnnotationSubject", O, R"({"kind":"comparison","right":"b","criterion_version":1})",
     R"({"err":"missing field `left`"})"},
    {"AnnotationSubject", O, R"(["comparison","a","b",3])",
     R"({"ok":{"kind":"comparison","left":"a","right":"b","criterion_version":3}})"},
    {"AnnotationSubject", O, R"(["comparison","a","b"])",
     R"({"err":"invalid length 2, expected struct variant AnnotationSubject::Comparison with 3 elements"})"},
    {"AnnotationSubject", O, R"(["candidate"])",
     R"({"err":"invalid length 0, expected struct variant AnnotationSubject::Candidate with 1 element"})"},
    {"AnnotationSubject", O, R"("candidate")",
     R"({"err":"invalid type: string \"candidate\", expected internally tagged enum AnnotationSubject"})"},
};

// Unknown members of an object are ignored, so whole_comparison drops start, but an extra array
// element is refused. The region's members lie flat beside the tag: inside a nested "rect" they go
// unseen and x is missing. 1e39 is beyond the largest f32, about 3.4e38, and becomes an infinity,
// which JSON cannot spell and which is written as null; null as input is refused. Both "text_span"
// alone and with "b" report length 1, as before has a default and quote, at position 1, does not.
constexpr Case kLocus[] = {
    {"AnnotationLocus", S, R"({"kind":"whole_comparison","start":0.5})", R"({"ok":{"kind":"whole_comparison"}})"},
    {"AnnotationLocus", O, R"(["whole_comparison",1])", R"({"err":"invalid length 1, expected 0 elements in sequence"})"},
    {"AnnotationLocus", O, R"({"start":0.5})", R"({"err":"missing field `kind`"})"},
    {"AnnotationLocus", S, R"({"kind":"time_range","start":0,"end":0.5})",
     R"({"ok":{"kind":"time_range","start":0.0,"end":0.5}})"},
    {"AnnotationLocus", O, R"(["time_range",0.5])",
     R"({"err":"invalid length 1, expected struct variant AnnotationLocus::TimeRange with 2 elements"})"},
    {"AnnotationLocus", S, R"({"kind":"image_rect","x":1,"y":0,"width":0.5,"height":0.25})",
     R"({"ok":{"kind":"image_rect","x":1.0,"y":0.0,"width":0.5,"height":0.25}})"},
    {"AnnotationLocus", S, R"({"kind":"image_rect","x":1e39,"y":0,"width":0.5,"height":0.25})",
     R"({"ok":{"kind":"image_rect","x":null,"y":0.0,"width":0.5,"height":0.25}})"},
    {"AnnotationLocus", O, R"({"kind":"image_rect","x":null,"y":0,"width":0.5,"height":0.25})",
     R"({"err":"invalid type: null, expected f32"})"},
    {"AnnotationLocus", O, R"({"kind":"image_rect","rect":{"x":1,"y":0,"width":1,"height":1}})",
     R"({"err":"missing field `x`"})"},
    {"AnnotationLocus", O, R"(["image_rect",1,2,3])",
     R"({"err":"invalid length 3, expected struct FocalRegion with 4 elements"})"},
    {"AnnotationLocus", S, R"({"z":1,"quote":"q","kind":"text_span","before":"b"})",
     R"({"ok":{"kind":"text_span","before":"b","quote":"q","after":""}})"},
    {"AnnotationLocus", O, R"({"kind":"text_span","before":"b","after":"a"})", R"({"err":"missing field `quote`"})"},
    {"AnnotationLocus", O, R"(["text_span"])", R"({"err":"invalid length 1, expected struct TextSpan with 3 elements"})"},
    {"AnnotationLocus", O, R"(["text_span","b"])", R"({"err":"invalid length 1, expected struct TextSpan with 3 elements"})"},
    {"AnnotationLocus", O, R"(["text_span","b","q"])", R"({"ok":{"kind":"text_span","before":"b","quote":"q","after":""}})"},
    {"AnnotationLocus", O, R"({"kind":4})", R"({"err":"invalid value: integer `4`, expected variant index 0 <= i < 4"})"},
    {"AnnotationLocus", O, R"(null)", R"({"err":"invalid type: null, expected internally tagged enum AnnotationLocus"})"},
};

#undef SUBJ
#undef LOC

// The type under test is a string in the row, so a new case needs a new row and no new code.
TEST(RecordsAnnotations, Annotation) { check_cases(kAnnotation); }
TEST(RecordsAnnotations, Subject) { check_cases(kSubject); }
TEST(RecordsAnnotations, Locus) { check_cases(kLocus); }

}  // namespace
}  // namespace kestrabel::records::testing
