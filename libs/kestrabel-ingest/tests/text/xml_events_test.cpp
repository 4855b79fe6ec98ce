/*
 * Checks the XML pull reader, the attribute helpers and the watch that limits the size of a single
 * event. Reader tests go through one helper, which turns the event stream into readable strings so
 * that whole sequences can be compared. The attribute tests work on raw attribute text, the form
 * in which start events carry it. The watch tests feed bytes in pieces, since its state lasts from
 * one call to the next.
 */
#include "kestrabel/ingest/text/xml_events.hpp"

#include "kestrabel/ingest/files/archive.hpp"

#include <gtest/gtest.h>

namespace kestrabel::ingest {
namespace {

// An error is added as the last string and ends the loop, so tests can look at back(). The end of
// input adds nothing.
std::vector<std::string> events(std::string_view xml, XmlOptions options) {
  std::vector<std::string> out;
  XmlReader reader(xml, options);
  for (;;) {
    auto e = reader.next();
    if (!e) {
      out.push_back("error: " + e.error());
      break;
    }
    using K = XmlEvent::Kind;
    switch (e->kind) {
      case K::START: out.push_back("start " + e->name + "[" + e->attributes + "]"); break;
      case K::END: out.push_back("end " + e->name); break;
      case K::EMPTY: out.push_back("empty " + e->name + "[" + e->attributes + "]"); break;
      case K::TEXT: out.push_back("text " + e->text); break;
      case K::REFERENCE: out.push_back("ref " + e->name); break;
      case K::CDATA: out.push_back("cdata " + e->text); break;
      case K::COMMENT: out.push_back("comment " + e->text); break;
      case K::INSTRUCTION: out.push_back("pi " + e->text); break;
      case K::DECLARATION: out.push_back("decl " + e->text); break;
      case K::END_OF_INPUT: return out;
    }
  }
  return out;
}

using List = std::vector<std::string>;

// A closing bracket inside quotes, a comment or CDATA must not end the event early, and a
// reference splits the text around it into separate events.
TEST(XmlReader, EventsInBothSelfClosingModes) {
  std::string xml = "<?xml v?><a x=\"1>2\" y='b'><b/>t&amp;u<!-- c > d --><![CDATA[<z>]]></a >";
  List common_tail = {"text t", "ref amp", "text u", "comment  c > d ", "cdata <z>", "end a"};
  List as_such = {"pi xml v", "start a[ x=\"1>2\" y='b']", "empty b[]"};
  as_such.insert(as_such.end(), common_tail.begin(), common_tail.end());
  EXPECT_EQ(events(xml, XmlOptions{}), as_such);
  List expanded = {"pi xml v", "start a[ x=\"1>2\" y='b']", "start b[]", "end b"};
  expanded.insert(expanded.end(), common_tail.begin(), common_tail.end());
  // The first option turns a self-closing tag into a start and an end; the rest of the sequence
  // stays the same.
  EXPECT_EQ(events(xml, XmlOptions{true, 8192, 8388608}), expanded);
}

TEST(XmlReader, ErrorsAndBounds) {
  EXPECT_EQ(events("<a/></a>", XmlOptions{}).back(), "error: an end tag with no element open");
  EXPECT_EQ(events("<a>x & y</a>", XmlOptions{}).back(), "error: an ampersand that starts no reference");
  EXPECT_EQ(events("<a b=\"unclosed", XmlOptions{}).back(), "error: the input ends inside a tag");
  // Small buffers still give whole events; one past the event limit is refused.
  XmlOptions small{false, 3, 16};
  EXPECT_EQ(events("<abc d='1234'/>", small), (List{"empty abc[ d='1234']"}));
  EXPECT_EQ(events("<abc d='12345678901'/>", small).back(), "error: an XML event past the cap");
  EXPECT_EQ(events(std::string(17, 'x'), small).back(), "error: an XML event past the cap");
}

TEST(ScanAttribute, PairsAsWritten) {
  EXPECT_EQ(attribute_pairs("  a = \"1\"  b='2' "),
            (std::vector<std::pair<std::string_view, std::string_view>>{{"a", "1"}, {"b", "2"}}));
  // An unquoted value stops the scan, so the well-formed pair after it is not returned either.
  EXPECT_TRUE(attribute_pairs("a=1 b='2'").empty());
  EXPECT_EQ(attribute_pairs("a='open"),
            (std::vector<std::pair<std::string_view, std::string_view>>{{"a", "open"}}));
}

TEST(CountAttributeValue, Cases) {
  struct Case {
    const char* raw;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {" +12 ", 12},
      {"&#49;2", 12},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(count_attribute_value(c.raw), c.count) << c.raw;
}

TEST(AttributeText, ResolvesOrKeepsAsWritten) {
  EXPECT_EQ(attribute_text("a&amp;b&#x41;"), "a&bA");
  EXPECT_EQ(attribute_text("a&bogus;b"), "a&bogus;b");
  // The byte FF cannot occur in UTF-8, so there is no text to return.
  EXPECT_FALSE(attribute_text("\xFF"));
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The second tag is exactly as long as the cap. It passes only if the watch saw the first event
// end; otherwise its bytes are added to the open event and go over.
TEST(CappedWatch, EventsEndWhereMarkupSays) {
  struct Case {
    std::string head;  // the event, then a tag of exactly the cap follows
    bool passes;
  } cases[] = {
      {"<a b='>'>", true},        {"<!-- > -->", true}, {"<![CDATA[ > ]]>", true},
      {"<? > ?>", true},          {"<!DOCTYPE x [<!ENTITY y 'z'>]>", true},
      {"<!>", true},              {"<!-->", true},      {"<!-- never closed", false},
  };
  for (const auto& c : cases) {
    // Each case needs a new watch because a failure stays.
    auto watch = CappedEntryReader::watch_only();
    std::string tag = "<" + std::string(XML_ENTRY_CAP - 2, 'a') + ">";
    EXPECT_EQ(watch.feed(bytes_of(c.head)) && watch.feed(bytes_of(tag)), c.passes) << c.head;
  }
}

TEST(CappedWatch, OneByteOverFailsForGood) {
  auto watch = CappedEntryReader::watch_only();
  // The two brackets and CAP - 1 letters make CAP + 1 bytes. The small tag after it is refused
  // too.
  EXPECT_FALSE(watch.feed(bytes_of("<" + std::string(XML_ENTRY_CAP - 1, 'a') + ">")));
  EXPECT_FALSE(watch.feed(bytes_of("<b/>")));
  auto text = CappedEntryReader::watch_only();
  EXPECT_TRUE(text.feed(bytes_of(std::string(XML_ENTRY_CAP, 't'))));
  // Text is counted across calls, so one more byte goes over the cap.
  EXPECT_FALSE(text.feed(bytes_of("t")));
}

}  // namespace
}  // namespace kestrabel::ingest
