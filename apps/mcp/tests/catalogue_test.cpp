// The tool catalogue: its shape and the details a model's client sees.

#include <gtest/gtest.h>

#include "child.hpp"
#include "kestrabel/mcp/catalogue.hpp"

namespace kestrabel::mcp {
namespace {

using testing::write_value;

// Pins the default catalogue: the order of the tools, the required arguments of each, and selected
// wording that the client shows the model.
TEST(Catalogue, ToolsInOrderWithTheirSchemas) {
  const json::Value& tools = tool_catalogue();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"join", R"(["decision","identity","senses"])"},
      {"the_question", R"(["decision"])"},
      {"next", R"(["decision","judge"])"},
      {"evidence", R"(["lease","candidate"])"},
      {"blob", R"(["lease","hash"])"},
      {"judge", R"(["decision","lease","verdict"])"},
      {"give_up", R"(["decision","lease"])"},
      {"standing", R"(["decision"])"},
      {"annotations", R"(["decision"])"},
  };
  // Must stop the test on a mismatch, since the loop below indexes the tools by the expected
  // count.
  ASSERT_EQ(tools.as_array().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json::Value& tool = tools.as_array()[i];
    EXPECT_EQ(tool.as_object().size(), 3u);
    EXPECT_EQ(tool.find("name")->as_string(), expected[i].first);
    const json::Value* schema = tool.find("inputSchema");
    EXPECT_EQ(schema->as_object().size(), 3u);
    EXPECT_EQ(schema->find("type")->as_string(), "object");
    // Compared as written JSON, so the order of the required names matters as well as the set.
    EXPECT_EQ(write_value(*schema->find("required")), expected[i].second) << expected[i].first;
    const bool has_decision = schema->find("properties")->find("decision") != nullptr;
    // evidence and blob are asked for by lease, so they alone have no decision property.
    EXPECT_EQ(has_decision, expected[i].first != "evidence" && expected[i].first != "blob") << expected[i].first;
  }
  const std::string text = write_value(tools);
  // FILES is a sense the argument decoder knows, as its error text in the loop test shows, but the
  // catalogue must not offer it to the model.
  EXPECT_EQ(text.find("FILES"), std::string::npos);
  EXPECT_NE(text.find(R"("verdict":{"enum":["LEFT","RIGHT","EQUAL","SKIP"]})"), std::string::npos);
  EXPECT_NE(text.find("overall \xe2\x80\x94 it means"), std::string::npos);
  EXPECT_NE(text.find("give `right` too."), std::string::npos);
  EXPECT_NE(text.find(R"("concurrency":{"description":"How many comparisons you will hold at once.","type":"integer"})"),
            std::string::npos);
  EXPECT_NE(
      text.find(
          R"("senses":{"description":"What you can actually perceive. You will never be sent a pair whose difference lies outside this.","items":{"enum":["TEXT","IMAGE","AUDIO","VIDEO","FIGURES"]},"type":"array"})"),
      std::string::npos);
  // Building the catalogue again must give the same text, byte for byte.
  EXPECT_EQ(text, write_value(tool_catalogue()));
}

// The model learns the judge id that next wants, and a server set up for a
// decision says which and lets join leave it out; the nine tools stay.
TEST(Catalogue, JudgeIdDescribedAndSetUpDecisionOffered) {
  const std::string judge_description =
      R"("judge":{"description":"Your judge id: \"mcp:\" followed by the identity you joined with, as the join result names it.","type":"string"})";
  EXPECT_NE(write_value(tool_catalogue()).find(judge_description), std::string::npos);
  const json::Value set_up = tool_catalogue(std::string("dec-7"));
  const std::string text = write_value(set_up);
  // Stops the test before element 0 is read from a list of the wrong size.
  ASSERT_EQ(set_up.as_array().size(), 9u);
  const json::Value& join = set_up.as_array()[0];
  // `decision` leaves the required list but stays among the properties, so a model may still name
  // one.
  EXPECT_EQ(write_value(*join.find("inputSchema")->find("required")), R"(["identity","senses"])");
  EXPECT_EQ(join.find("inputSchema")->find("properties")->find("decision")->find("description")->as_string(),
            "The id of the decision to judge. This server was set up for the decision dec-7: leave this out to join it.");
  EXPECT_NE(text.find(judge_description), std::string::npos);
  // Passing no decision explicitly must equal the default argument.
  EXPECT_EQ(write_value(tool_catalogue(std::nullopt)), write_value(tool_catalogue()));
}

}  // namespace
}  // namespace kestrabel::mcp
