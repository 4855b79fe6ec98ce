/*
 * Pins the JSON text of requests and offers, the shapes that count as an enquiry, and the handling
 * of refusal sentences. Writers are compared with exact strings, so a change of member order or
 * spacing shows at once, and what they write is read back and compared with the value it came
 * from. The request reader is also given variants that differ in one detail each.
 */
#include "kestrabel/network/request.hpp"

#include <gtest/gtest.h>

#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/offer.hpp"
#include "kestrabel/network/refusals.hpp"

namespace kestrabel::network {
namespace {

const std::string judge_json = R"({"id":"j","identity":"Ann","kind":"PERSON","senses":["TEXT"],"concurrency":1})";

TEST(Request, IsWrittenInOrderAndReadStrictly) {
  // An empty previous is left out of the text, whereas an empty instance is written as null.
  const Request first{"dec", Judge{"j", "Ann", JudgeKind::Person, {Sense::Text}, 1}, std::nullopt, "bm9uY2U=", {}};
  EXPECT_EQ(write_request(first),
            R"({"decision":"dec","judge":)" + judge_json + R"(,"instance":null,"nonce":"bm9uY2U="})");
  Request again = first;
  again.instance = Instance{"laptop", "inst-1"};
  again.previous = "cHJvb2Y=";
  EXPECT_EQ(read_request(write_request(again)).value(), again);

  // A null previous or a final newline is accepted, but instance must be present even when it is
  // null, and a repeated member is refused rather than the last one winning.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"decision":"d","judge":)" + judge_json +
           R"(,"instance":null,"nonce":"n"})"
           "\n",
       true},
      {R"({"decision":"d","judge":)" + judge_json + R"(,"instance":null,"nonce":"n","previous":null})", true},
      {R"({"decision":"d","judge":)" + judge_json + R"(,"nonce":"n"})", false},  // instance missing
      {R"({"decision":"d","judge":)" + judge_json + R"(,"instance":null})", false},
      {R"({"decision":"d","judge":)" + judge_json + R"(,"instance":null,"nonce":"n"}x)", false},
      {R"({"decision":"d","decision":"e","judge":)" + judge_json + R"(,"instance":null,"nonce":"n"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_request(c.text).ok(), c.ok) << c.text;
}

TEST(Request, EnquiriesAreAnyObjectOrAnEmptyArray) {
  for (std::string_view yes : {"{}", R"({"any":1})", "[]", " {} \n"}) EXPECT_TRUE(is_enquiry(yes)) << yes;
  for (std::string_view no : {"[1]", "null", "{} x", "", "\"{}\""}) EXPECT_FALSE(is_enquiry(no)) << no;
}

TEST(Request, OffersRoundTrip) {
  const std::vector<Offer> offers{{"d1", "First", 3}, {"d2", "Second", 0}};
  EXPECT_EQ(write_offers(offers),
            R"([{"decision":"d1","name":"First","candidates":3},{"decision":"d2","name":"Second","candidates":0}])");
  EXPECT_EQ(read_offers(write_offers(offers)).value(), offers);
  EXPECT_EQ(write_offers({}), "[]");
}

TEST(RefusalKindText, KeepsOnlyTheHostsOwnSentences) {
  EXPECT_EQ(refusals::version.size(), 134u);
  for (const auto known : refusals::known) EXPECT_EQ(refusal_kind_text(known), JoinError::refused(std::string(known)));
  // A sentence outside refusals::known is replaced by a fixed one, so the words of whatever
  // answered do not reach the error's text.
  const JoinError generic = refusal_kind_text("that pairing code is not the one on the host's screen");
  EXPECT_EQ(generic.kind, JoinErrorKind::Refused);
  EXPECT_EQ(generic.text,
            "whatever answered at that address turned the request down. Check the address, and that Kestrabel is "
            "hosting there");
}

}  // namespace
}  // namespace kestrabel::network
