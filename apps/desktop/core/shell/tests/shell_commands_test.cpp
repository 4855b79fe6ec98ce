/*
 * Calls the shell's commands by name through the core Dispatcher and compares the JSON or error
 * text that comes back. Bench owns the states and the fakes behind them; its commands() registers
 * them with a new dispatcher and adds shell_rows(), and call() parses the arguments, invokes the
 * row and words the error for an unknown name. The states are members of Bench, so they outlive
 * each dispatcher built over them, and Notices are passed in separately so a test can supply its
 * own text.
 */
#include "kestrabel/shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/shell/documents.hpp"
#include "kestrabel/shell/files.hpp"
#include "kestrabel/shell/instance.hpp"
#include "kestrabel/shell/launcher.hpp"
#include "kestrabel/shell/updates.hpp"

namespace kestrabel::shell {
namespace {

// A blocking pool that starts no job, as one that is shutting down.
class StoppedPool final : public core::BlockingPool {
 public:
  Result<void> run(std::string_view task, std::function<void()>) override {
    // The job is dropped without being called, and the failure names the task that was meant to
    // run.
    return fail(std::string(task) + " was cancelled");
  }
};

// Member order matters: updates takes fetcher in its initializer, so fetcher has to be declared,
// and thereby constructed, first.
struct Bench {
  FakeFiles files;
  FakeFetcher fetcher{{FetchReply{200, R"({"version":"1.2"})"}}};
  FakeLauncher launcher;
  Named named{std::filesystem::path("/data/instance.json"), Instance{"", "id-1"}};
  Updates updates{std::filesystem::path("/data/updates.json"), fetcher, true, "https://example.test/u", "linux"};

  // The shell's rows over the bench's states, with these notices.
  std::unique_ptr<core::Dispatcher> commands(Notices& notices, core::BlockingPool* pool = nullptr) {
    auto dispatcher = std::make_unique<core::Dispatcher>(core::AppStates{});
    // Without a pool the dispatcher keeps the one AppStates starts with.
    if (pool != nullptr) dispatcher->states().blocking = pool;
    dispatcher->states().manage(named);
    dispatcher->states().manage(updates);
    // Files and Launcher are named explicitly so that the fakes are registered under their
    // interface types. Deduction would use FakeFiles and FakeLauncher instead.
    dispatcher->states().manage<Files>(files);
    dispatcher->states().manage<Launcher>(launcher);
    dispatcher->states().manage(notices);
    dispatcher->add(shell_rows());
    return dispatcher;
  }
  // The one answer of a call, a name outside the table answered as the
  // window answers it.
  core::Answer call(core::Dispatcher& commands, std::string_view name, std::string_view args) {
    // The value is taken without a check, so args must be valid JSON. An empty result from invoke
    // means that no row has this name.
    auto answer = commands.invoke(name, json::parse(args).value());
    return answer ? *answer : core::Answer::error(core::unknown_command_text(name));
  }
  core::Answer call(std::string_view name, std::string_view args = "{}") {
    Notices notices;
    // The dispatcher is a temporary destroyed at the end of this statement, before the local
    // notices it was given.
    return call(*commands(notices), name, args);
  }
};

// Each helper marks an answer of the wrong kind with a prefix, so a mismatch fails the comparison
// and still shows the text that came back.
std::string ok_text(const core::Answer& a) { return a.ok ? a.text : "error: " + a.text; }
std::string error_text(const core::Answer& a) { return a.ok ? "ok: " + a.text : a.text; }

TEST(ShellCommands, AnswerTheirResultsAsJson) {
  Bench b;
  EXPECT_EQ(ok_text(b.call("this_instance")), R"({"name":"","id":"id-1"})");
  EXPECT_EQ(ok_text(b.call("name_this_instance", R"({"name":"  Ann "})")), R"({"name":"Ann","id":"id-1"})");
  EXPECT_EQ(ok_text(b.call("update_state")),
            R"({"checking":true,"running":"1.0.3","available":null,"notes":null,"can_open":false,"trouble":null})");
  // The view before this had no available version because no check had run. Now 1.2 beats the
  // running 1.0.3, but can_open stays false since the reply holds no download link.
  EXPECT_EQ(ok_text(b.call("recheck_updates")),
            R"({"checking":true,"running":"1.0.3","available":"1.2","notes":null,"can_open":false,"trouble":null})");
  EXPECT_EQ(ok_text(b.call("open_privacy_page")), "null");
  EXPECT_EQ(b.launcher.opened(), (std::vector<std::string>{std::string(privacy_address())}));
  const std::string agreement = ok_text(b.call("licence_agreement"));
  EXPECT_EQ(agreement, ok_text(b.call("licence_agreement")));
  // The agreement arrives as a JSON string, so its first character is the quote, followed by the
  // "# " of a heading.
  EXPECT_EQ(agreement.substr(0, 3), "\"# ");
}

TEST(ShellCommands, RejectWithTheErrorTextItself) {
  Bench b;
  struct Case {
    std::string name;
    std::string args;
    std::string want;
  };
  // Command names and argument keys are both matched by exact case: "This_instance" is unknown,
  // and "On" leaves "on" missing. A name of one space passes the argument check and is refused by
  // the command itself, with its plain text.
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
  // The keys are given as texts, core and must come back as core, texts.
  Notices good_notices(R"({"texts":{"MIT":"m"},"core":[{"name":"a"}]})");
  auto good = b.commands(good_notices);
  EXPECT_EQ(ok_text(b.call(*good, "third_party_notices", "{}")), R"({"core":[{"name":"a"}],"texts":{"MIT":"m"}})");
  Notices bad_notices("{");
  auto bad = b.commands(bad_notices);
  const std::string failure = error_text(b.call(*bad, "third_party_notices", "{}"));
  EXPECT_EQ(failure.substr(0, 43), "the third-party notices could not be read: ");
  // Asking again gives the same failure, so a bad text stays an error and does not turn into an
  // empty answer.
  EXPECT_EQ(error_text(b.call(*bad, "third_party_notices", "{}")), failure);
}

TEST(ShellCommands, ATaskThatCannotStartAnswersTheFallbackView) {
  Bench b;
  StoppedPool refusing;
  Notices notices;
  auto commands = b.commands(notices, &refusing);
  // The command still answers ok: the pool's failure is replaced by the fallback view, whose
  // trouble field tells the user.
  EXPECT_EQ(ok_text(b.call(*commands, "set_update_check", R"({"on":false})")), update_view_json(fallback_update_view()));
  EXPECT_TRUE(b.fetcher.requests().empty());
}

}  // namespace
}  // namespace kestrabel::shell
