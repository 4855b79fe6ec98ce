// The tool catalogue: its shape and the details a model's client sees.

#include <gtest/gtest.h>

#include "child.hpp"
#include "kestrabel/mcp/catalogue.hpp"

namespace kestrabel::mcp {
namespace {

using testing::write_value;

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
  ASSERT_EQ(tools.as_array().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json::Value& tool = tools.as_array()[i];
    EXPECT_EQ(tool.as_object().size(), 3u);
    EXPECT_EQ(tool.find("name")->as_string(), expected[i].first);
    const json::Value* schema = tool.find("inputSchema");
    EXPECT_EQ(schema->as_object().size(), 3u);
    EXPECT_EQ(schema->find("type")->as_string(), "object");
    EXPECT_EQ(write_value(*schema->find("required")), expected[i].second) << expected[i].first;
    const bool has_decision = schema->find("properties")->find("decision") != nullptr;
    EXPECT_EQ(has_decision, expected[i].first != "evidence" && expected[i].first != "blob") << expected[i].first;
  }
  const std::string text = write_value(tools);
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
  EXPECT_EQ(text, write_value(tool_catalogue()));
}

}  // namespace
}  // namespace kestrabel::mcp
