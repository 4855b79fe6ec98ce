#include "kestrabel/shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/shell/documents.hpp"

namespace kestrabel::shell {
namespace {

struct Bench {
  FakeFiles files;
  FakeFetcher fetcher{{FetchReply{200, R"({"version":"1.2"})"}}};
  FakeLauncher launcher;
  InlineTasks tasks;
  Named named{std::filesystem::path("/data/instance.json"), Instance{"", "id-1"}};
  Updates updates{std::filesystem::path("/data/updates.json"), fetcher, true, "https://example.test/u", "linux"};

  // The one answer of a call; fails the test when there is not exactly one.
  CommandAnswer call(ShellCommands& commands, std::string_view name, std::string_view args) {
    std::vector<CommandAnswer> answers;
    commands.dispatch(name, json::parse(args).value(), [&](CommandAnswer a) { answers.push_back(std::move(a)); });
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? CommandAnswer(fail(std::string("no answer"))) : answers.front();
  }
  CommandAnswer call(std::string_view name, std::string_view args = "{}") {
    ShellCommands commands(named, updates, files, launcher, tasks);
    return call(commands, name, args);
  }
};

std::string ok_text(const CommandAnswer& a) { return a.ok() ? a.value() : "error: " + a.error(); }
std::string error_text(const CommandAnswer& a) { return a.ok() ? "ok: " + a.value() : a.error(); }

TEST(ShellCommands, AnswerTheirResultsAsJson) {
  Bench b;
  EXPECT_EQ(ok_text(b.call("this_instance")), R"({"name":"","id":"id-1"})");
  EXPECT_EQ(ok_text(b.call("name_this_instance", R"({"name":"  Ann "})")), R"({"name":"Ann","id":"id-1"})");
  EXPECT_EQ(ok_text(b.call("update_state")),
            R"({"checking":true,"running":"1.0.3","available":null,"notes":null,"can_open":false,"trouble":null})");
  EXPECT_EQ(ok_text(b.call("recheck_updates")),
            R"({"checking":true,"running":"1.0.3","available":"1.2","notes":null,"can_open":false,"trouble":null})");
  EXPECT_EQ(ok_text(b.call("open_privacy_page")), "null");
  EXPECT_EQ(b.launcher.opened(), (std::vector<std::string>{std::string(privacy_address())}));
  const std::string agreement = ok_text(b.call("licence_agreement"));
  EXPECT_EQ(agreement, ok_text(b.call("licence_agreement")));
  EXPECT_EQ(agreement.substr(0, 3), "\"# ");
}

TEST(ShellCommands, RejectWithTheErrorTextItself) {
  Bench b;
  struct Case {
    std::string name;
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      {"no_such_command", "{}", "command no_such_command not found"},
      {"This_instance", "{}", "command This_instance not found"},
      {"name_this_instance", "{}",
       "invalid args `name` for command `name_this_instance`: command name_this_instance missing required key name"},
      {"name_this_instance", R"({"name":5})",
       "invalid args `name` for command `name_this_instance`: invalid type: integer `5`, expected a string"},
      {"name_this_instance", R"({"name":" "})", std::string(kEmptyNameRefusal)},
      {"set_update_check", R"({"On":true})",
       "invalid args `on` for command `set_update_check`: command set_update_check missing required key on"},
      {"open_download_page", "{}", std::string(kNoDownloadPage)},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(b.call(c.name, c.args)), c.want) << c.name << " " << c.args;
  b.launcher.refuse_with("no handler");
  EXPECT_EQ(error_text(b.call("open_privacy_page")), std::string(kPrivacyPageFailed) + "no handler");
}

TEST(ShellCommands, AnswerTheNoticesInAlphabeticalOrderOrTheirFailure) {
  Bench b;
  ShellCommands good(b.named, b.updates, b.files, b.launcher, b.tasks, R"({"texts":{"MIT":"m"},"core":[{"name":"a"}]})");
  EXPECT_EQ(ok_text(b.call(good, "third_party_notices", "{}")), R"({"core":[{"name":"a"}],"texts":{"MIT":"m"}})");
  ShellCommands bad(b.named, b.updates, b.files, b.launcher, b.tasks, "{");
  const std::string failure = error_text(b.call(bad, "third_party_notices", "{}"));
  EXPECT_EQ(failure.substr(0, 43), "the third-party notices could not be read: ");
  EXPECT_EQ(error_text(b.call(bad, "third_party_notices", "{}")), failure);
}

TEST(ShellCommands, ATaskThatCannotStartAnswersTheFallbackView) {
  Bench b;
  InlineTasks refusing(true);
  ShellCommands commands(b.named, b.updates, b.files, b.launcher, refusing);
  EXPECT_EQ(ok_text(b.call(commands, "set_update_check", R"({"on":false})")), update_view_json(fallback_update_view()));
  EXPECT_TRUE(b.fetcher.requests().empty());
}

}  // namespace
}  // namespace kestrabel::shell
