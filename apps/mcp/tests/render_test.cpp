// Replies as tool results: every variant's sentence and error flag.

#include <gtest/gtest.h>

#include "child.hpp"
#include "kestrabel/mcp/render.hpp"

namespace kestrabel::mcp {
namespace {

using network::Reply;
using testing::write_value;

// Reads replies from JSON with network::read_reply_body, passes them to render_reply, and checks
// the parts of the tool result: a sentence for the model, an error flag and a structured copy of
// the reply. The table pairs a reply with its sentence, and the flag stays false unless a row sets
// it, which only the refusal does. A second test compares whole results as text, to pin the order
// of their members.
struct Case {
  std::string reply;  // the Reply's JSON
  std::string sentence;
  bool error = false;
};

TEST(Render, EveryVariant) {
  // Fields such as expected_gain appear in no sentence, yet they have to survive in the structured
  // copy.
  const std::string lease =
      R"({"id":"L1","left":"a","right":"b","criterion":"nicer","criterion_version":2,"slice":["FILES"],"judge":"mcp:m","judged_as":"m","expected_gain":5})";
  const std::string holding = R"({"hash":"H","size":3,"called":"x.txt","sense":"TEXT"})";
  const std::string note = R"({"id":"n","author":"A","note":"t","locus":null,"criterion_version":null})";
  // Quotes inside a criterion are not escaped in the sentence, so say "why" stands as written
  // between the outer quotes. The joined sentence ends at the evidence rule here, because
  // render_reply sees only the reply; the part naming judge and decision appears when a join call
  // is made. Empty lists get wording of their own for `held` and `annotations`, and the latter
  // also picks "1 note" or "2 notes" by count.
  const std::vector<Case> cases = {
      {R"({"reply":"joined","token":"T","senses":["TEXT"],"criterion":"say \"why\"","criterion_version":3})",
       "Joined. The question is \"say \"why\"\" (version 3). Answer only on the evidence you are given."},
      {R"({"reply":"question","criterion":"nicer","criterion_version":1})", "\"nicer\" (version 1)"},
      {R"({"reply":"comparison","lease":)" + lease + "}",
       "Compare a against b on \"nicer\". Ask for the evidence of each before answering."},
      {R"({"reply":"wait","because":"nobody else has answered"})",
       "Nothing for you right now: nobody else has answered. Ask again shortly."},
      {R"({"reply":"evidence","of":"a","slice":[],"body":{"z":1},"holdings":[]})", "The evidence you may use for a."},
      {R"({"reply":"evidence","of":"a","slice":[],"body":null,"holdings":[)" + holding + "]}",
       "The evidence you may use for a. 1 attachments are named by content hash: fetch only the ones you do not "
       "already have."},
      {R"({"reply":"blob","hash":"H","base64":"AA=="})", "The bytes of H, base64 encoded."},
      {R"({"reply":"pieces","chunked":{"whole":"W","size":10,"pieces":[{"hash":"p","length":10}]}})",
       "W is 10 bytes in 1 pieces. Ask for the ones you do not already have."},
      {R"({"reply":"piece","hash":"H","at":4,"base64":""})", "The piece of H starting at 4, base64 encoded."},
      {R"({"reply":"recorded","crosscheck":false})", "Recorded."},
      {R"({"reply":"recorded","crosscheck":true})",
       "Recorded. This relation had already been inferred while you were looking, so your answer served as a test of "
       "that inference."},
      {R"({"reply":"standing","settled":1,"unknown":2,"conflicts":0,"goal_met":true})",
       "1 settled, 2 unknown, 0 in conflict. The goal is met."},
      {R"({"reply":"standing","settled":0,"unknown":0,"conflicts":3,"goal_met":false})",
       "0 settled, 0 unknown, 3 in conflict. The goal is not met."},
      {R"({"reply":"hashing","sizes":[7]})", "1 file sizes appear on more than one machine and are worth reading."},
      {R"({"reply":"gathered","collapsed":{"machines":2,"files":5,"distinct":4,"duplicates":1,"bytes_saved":99}})",
       "5 files across 2 machines, 4 distinct, 1 duplicates collapsed."},
      {R"({"reply":"held","hash":"H","machines":[]})", "Nothing in the corpus holds H."},
      {R"({"reply":"held","hash":"H","machines":[{"name":"A","id":"1"},{"name":"B","id":"2"}]})", "H is on A, B."},
      {R"({"reply":"annotations","of":"a","items":[]})", "Nobody has noted anything on a."},
      {R"({"reply":"annotations","of":"a","items":[)" + note + "]}",
       "1 note on a, each attributed to whoever wrote it and each one person's claim rather than ground truth."},
      {R"({"reply":"annotations","of":"a against b","items":[)" + note + "," + note + "]}",
       "2 notes on a against b, each attributed to whoever wrote it and each one person's claim rather than ground "
       "truth."},
      {R"({"reply":"refused","because":"no such lease"})", "Refused: no such lease", true},
  };
  for (const auto& c : cases) {
    auto reply = network::read_reply_body(c.reply);
    // The reply is dereferenced next, so a row that does not parse must end the test here.
    ASSERT_TRUE(reply.ok()) << c.reply;
    const json::Value result = render_reply(*reply);
    EXPECT_EQ(result.find("content")->as_array()[0].find("text")->as_string(), c.sentence);
    EXPECT_EQ(result.find("isError")->as_bool(), c.error) << c.reply;
    // The table writes `reply` first, while the result has its keys sorted, so the expected side
    // is put in canonical form before comparing. This also shows that nothing was lost, including
    // fields the sentence leaves out, such as bytes_saved.
    EXPECT_EQ(write_value(*result.find("structuredContent")), write_value(json::parse(c.reply)->canonical()));
  }
}

TEST(Render, KeyOrderOfTheResult) {
  // This reply is built in code and not read from JSON, so its structured copy has to come from
  // the value itself.
  const json::Value result = render_reply(Reply{Reply::Wait{"later"}});
  EXPECT_EQ(write_value(result),
            R"({"content":[{"text":"Nothing for you right now: later. Ask again shortly.","type":"text"}],"isError":false,"structuredContent":{"because":"later","reply":"wait"}})");
  // Sorting reaches nested objects too: the input has machines first inside `collapsed`, and the
  // result starts with bytes_saved.
  EXPECT_EQ(write_value(*render_reply(*network::read_reply_body(
                R"({"reply":"gathered","collapsed":{"machines":2,"files":5,"distinct":4,"duplicates":1,"bytes_saved":99}})"))
                            .find("structuredContent")),
            R"({"collapsed":{"bytes_saved":99,"distinct":4,"duplicates":1,"files":5,"machines":2},"reply":"gathered"})");
}

}  // namespace
}  // namespace kestrabel::mcp
