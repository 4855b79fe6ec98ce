/*
 * Checks how interpreted candidates, their extracted attributes, attached media and the status
 * enum are read from JSON, by comparing the probe's full answer for each row of one table.
 */
#include "probe_cases.hpp"

namespace kestrabel::records::testing {
namespace {

// Media may be left out, so a four-element array passes and gets an empty list, while three
// elements lack the required attributes. Extracted may omit provenance but not proposed, which
// comes last, so its array form needs all five elements, and the string "true" does not count as a
// boolean. The last row shows a refusal in stored mode that ends with a position: "Inbox" with its
// quotes is 7 characters long, hence column 7. The refusals in operation mode carry no position.
constexpr Case kInterpreted[] = {
    {"Interpreted", S, R"({"candidate":"c","title":"T","content":"x","attributes":[]})",
     R"({"ok":{"candidate":"c","title":"T","content":"x","attributes":[],"media":[]}})"},
    {"Interpreted", O, R"({"candidate":"c","title":"T","content":"x"})", R"({"err":"missing field `attributes`"})"},
    {"Interpreted", S, R"(["c","T","x",[]])", R"({"ok":{"candidate":"c","title":"T","content":"x","attributes":[],"media":[]}})"},
    {"Interpreted", O, R"(["c","T","x"])", R"({"err":"invalid length 3, expected struct Interpreted with 5 elements"})"},
    {"Interpreted", S, R"({"candidate":"c","title":"T","content":"x","attributes":[],"media":[{"path":"/a","kind":"TEXT"}]})",
     R"({"ok":{"candidate":"c","title":"T","content":"x","attributes":[],"media":[{"path":"/a","kind":"TEXT"}]}})"},
    {"Extracted", S, R"({"key":"price","value":"£5","source_ref":"p1","proposed":true})",
     R"({"ok":{"key":"price","value":"£5","source_ref":"p1","provenance":null,"proposed":true}})"},
    {"Extracted", O, R"({"key":"price","value":"5","source_ref":"p1"})", R"({"err":"missing field `proposed`"})"},
    {"Extracted", O, R"({"key":"price","value":"5","source_ref":"p1","proposed":"true"})",
     R"({"err":"invalid type: string \"true\", expected a boolean"})"},
    {"Extracted", O, R"(["price","5","p1",null])", R"({"err":"invalid length 4, expected struct Extracted with 5 elements"})"},
    {"Attached", O, R"(["/a"])", R"({"err":"invalid length 1, expected struct Attached with 2 elements"})"},
    {"Status", S, R"({"CONSIDERING":null})", R"({"ok":"CONSIDERING"})"},
    {"Status", O, R"("inbox")", R"({"err":"unknown variant `inbox`, expected `INBOX` or `CONSIDERING`"})"},
    {"Status", S, R"("Inbox")", R"({"err":"unknown variant `Inbox`, expected `INBOX` or `CONSIDERING` at line 1 column 7"})"},
};

TEST(RecordsInterpreted, Reading) { check_cases(kInterpreted); }

}  // namespace
}  // namespace kestrabel::records::testing
