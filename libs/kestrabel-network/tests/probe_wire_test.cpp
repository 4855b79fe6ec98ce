/*
 * Feeds JSON text to probe_wire under a type name and compares the single line that comes back. A
 * good read gives the value under "ok", or its debug form when that is asked for, and a failed
 * read gives the message under "err". No line at all means the type name is not known.
 */
#include "kestrabel/network/probe_wire.hpp"

#include <gtest/gtest.h>

namespace kestrabel::network {
namespace {

TEST(ProbeWire, ReadsAsTheWireAndWritesBackCompactly) {
  // Records may come as arrays but are written with field names. An absent peer is left out, while
  // an absent hash is written as null. The debug flag does not change the form of an error, and
  // 65536 is one more than a u16 holds.
  const struct {
    std::string_view type;
    std::string_view text;
    bool debug;
    std::string_view line;
  } cases[] = {
      {"Ask", R"( {"decision":"d", "ask":"standing"} )", false, R"({"ok":{"ask":"standing","decision":"d"}})"},
      {"Ask", R"({"ask":"standing"})", false, R"({"err":"missing field `decision`"})"},
      {"Reply", R"(["question","ab",2])", false,
       R"({"ok":{"reply":"question","criterion":"ab","criterion_version":2}})"},
      {"Reply", R"(["question","ab",2])", true, R"(Question { criterion: "ab", criterion_version: 2 })"},
      {"Reply", "", true, R"({"err":"EOF while parsing a value at line 1 column 0"})"},
      {"Step", R"(["await","e"])", false, R"({"ok":{"pairing":"await","exchange":"e"}})"},
      {"Stepped", R"(["waiting"])", true, "Waiting"},
      {"Stepped", R"({"paired":"admitted","sealed":["n","b"],"peer":null})", false,
       R"({"ok":{"paired":"admitted","sealed":{"nonce":"n","body":"b"}}})"},
      {"Judge", R"(["j","J",{"MODEL":{}},["TEXT"],1])", false,
       R"({"ok":{"id":"j","identity":"J","kind":"MODEL","senses":["TEXT"],"concurrency":1}})"},
      {"Entry", R"({"path":"p","size":1,"kind":"TEXT"})", false,
       R"({"ok":{"path":"p","size":1,"kind":"TEXT","hash":null}})"},
      {"AnnotationClaim", R"(["n","","x",{"b":1,"a":2.0}])", false,
       R"({"ok":{"id":"n","author":"","note":"x","locus":{"a":2.0,"b":1},"criterion_version":null}})"},
      {"Where", R"({"host":"h","port":65536})", false, R"({"err":"invalid value: integer `65536`, expected u16"})"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> line = probe_wire(c.type, c.text, c.debug);
    ASSERT_TRUE(line.has_value()) << c.type;
    EXPECT_EQ(*line, c.line) << c.type << " " << c.text;
  }
  EXPECT_FALSE(probe_wire("Command", "{}").has_value());
  // Only the name is tested: a type that cannot read null still answers, with an "err" line.
  for (std::string_view name : probe_wire_type_names()) EXPECT_TRUE(probe_wire(name, "null").has_value()) << name;
}

}  // namespace
}  // namespace kestrabel::network
