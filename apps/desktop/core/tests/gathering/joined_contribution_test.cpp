// add_local_folder on a machine that has joined the decision elsewhere: the
// folder travels to a scripted host over loopback as listing, hashing while
// told to wait, and surveyed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "../joining/joining_host.hpp"
#include "gathered_folder.hpp"
#include "kestrabel/core/gathering/commands.hpp"
#include "kestrabel/core/gathering/gathering_round.hpp"
#include "kestrabel/core/instance.hpp"
#include "kestrabel/core/gathering/links.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::core::gathering {
namespace {

namespace fs = std::filesystem;
using joining::testing::kDecision;
using network::Ask;
using network::Reply;

// Members are built in the order declared and several use an earlier one: `dir` starts from
// `temp`, and `link` is made from `gathered`. Keep a new member below whatever it is built from.
struct JoinedContribution : ::testing::Test {
  ::kestrabel::testing::TempFolder temp;
  fs::path dir = temp.path() / "gathered";
  joining::testing::JoiningHost host;
  joining::JoinedState joined;
  GatheredState gathered;
  JoiningLink link{gathered};
  // The first test looks for this name and id in the `contributions` part of the answer, so a
  // change here has to be made there too.
  Named named{std::nullopt, Instance{"Ada", "inst-ada"}};
  Dispatcher dispatcher{AppStates{}};
  // Counts how often `hashing_pause` ran. The cases of one test share it, so it is set back to 0
  // before each run.
  std::atomic<int> pauses{0};

  JoinedContribution() {
    testing::write_gathered_folder(dir);
    // The dispatcher starts with an empty AppStates, so the gathering state and this machine's
    // name are registered before any command is invoked.
    dispatcher.states().manage(gathered);
    dispatcher.states().manage(named);
    dispatcher.add(gathering_rows());
    // Replaces the pause between two Hashing asks with one that returns at once. The test that
    // goes through 240 waits therefore finishes quickly and can still count them.
    gathered.hashing_pause = [this]() -> boost::asio::awaitable<void> {
      ++pauses;
      co_return;
    };
  }

  // Admission happens here and not in the constructor because the ASSERT macros return from the
  // function they stand in, which a constructor does not allow.
  void SetUp() override {
    ASSERT_TRUE(host.ok());
    host.admit(joined, &link);
    // `add_local_folder` can only go to the host if a session for this decision is on record, so
    // the tests stop here when admission left none.
    ASSERT_NE(joined_session(gathered, std::string(kDecision)), nullptr);
    // Drops whatever asks admission caused, so that the lists and counts in the tests hold only
    // what `add` sent.
    host.desk().forget_asks();
  }
  // The decision defaults to the joined one, which sends the folder to the host. Passing another
  // id, such as "own-decision", keeps the work on this machine.
  Answer add(const fs::path& path, std::string decision = std::string(kDecision)) {
    return *dispatcher.invoke("add_local_folder", json::Value(json::Object{
                                                      {"decision", decision}, {"path", path.string()}, {"recursive", true}}));
  }
  // Gives the tags of the asks in the order the desk lists them, so one comparison checks both
  // which asks were made and their sequence.
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (const auto& a : host.desk().asks()) out.emplace_back(network::ask_tag_text(a));
    return out;
  }
};

TEST_F(JoinedContribution, SizesAtOnceGiveListingThenSurveyedAndTheHostsTotals) {
  // These totals differ on purpose from the folder itself, which has 3 files. An answer that shows
  // 9 files can only have taken them from the host's reply.
  const network::Collapsed on_host{3, 9, 7, 2, 20};
  host.desk().set_script([&](const Ask& ask) -> Reply {
    // The reply to the listing names the sizes worth hashing. Here that is only size 10, which two
    // of the three files have.
    if (std::holds_alternative<Ask::Listing>(ask.value)) return Reply{Reply::Hashing{{10}}};
    return Reply{Reply::Gathered{on_host}};
  });
  const Answer a = add(dir);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(kinds(), (std::vector<std::string>{"listing", "surveyed"}));
  // `rfind` with position 0 can match only at the very start, so a result of 0 means the answer
  // begins with this text.
  EXPECT_EQ(a.text.rfind(R"({"collapsed":{"machines":3,"files":9,"distinct":7,"duplicates":2,"bytes_saved":20},)"
                         R"("contributions":[{"machine":{"name":"Ada","id":"inst-ada"},)", 0),
            0u)
      << a.text;
  // Two files of 10 bytes were hashed and the third has the remaining 5: 10 + 10 + 5 = 25 bytes,
  // with `hashed` at 2.
  EXPECT_NE(a.text.find(R"("files":3,"bytes":25,"hashed":2)"), std::string::npos) << a.text;
  EXPECT_TRUE(a.text.ends_with(R"("elsewhere":true})")) << a.text;

  const auto surveyed = host.desk().asks_of<Ask::Surveyed>();
  ASSERT_EQ(surveyed.size(), 1u);
  EXPECT_EQ(surveyed[0].decision, kDecision);
  // Checks both directions at once: an entry of size 10 must carry a hash, and an entry of another
  // size must not.
  for (const auto& e : surveyed[0].manifest.entries) EXPECT_EQ(e.hash.has_value(), e.size == 10) << e.path;
  EXPECT_EQ(gathered.held_files.size(), 1u);
  EXPECT_EQ(pauses, 0);
}

TEST_F(JoinedContribution, EndsOnTheHostsWordOrAfter240Waits) {
  struct Case {
    std::function<Reply(const Ask&)> script;
    std::string answer;  // the whole error, or its start when it ends in "…"
    int hashing_asks;
  };
  // The script decides where each run ends. Waiting forever gives up after 240 Hashing asks; a
  // refusal to the first Hashing ask ends it at 1; a wrong kind of reply to the listing, or to the
  // survey that follows an empty size list, ends it with no Hashing ask.
  const std::vector<Case> cases = {
      {[](const Ask&) { return Reply{Reply::Wait{"still hearing what Sam holds"}}; },
       "the host refused: the host is still waiting for another machine to say what it holds", 240},
      {[](const Ask& ask) {
         if (std::holds_alternative<Ask::Listing>(ask.value)) return Reply{Reply::Wait{"x"}};
         return Reply{Reply::Refused{"this host takes at most 32 folders from one computer"}};
       },
       "the host refused: this host takes at most 32 folders from one computer", 1},
      {[](const Ask&) { return Reply{Reply::Recorded{false}}; },
       "the host said something unexpected: expected the sizes to read, got …", 0},
      {[](const Ask& ask) {
         if (std::holds_alternative<Ask::Listing>(ask.value)) return Reply{Reply::Hashing{{}}};
         return Reply{Reply::Recorded{true}};
       },
       "the host said something unexpected: expected what the union came to, got …", 0},
  };
  for (const auto& c : cases) {
    // All cases run on one fixture, so the asks and the pause count of the previous case are
    // cleared first.
    host.desk().forget_asks();
    pauses = 0;
    host.desk().set_script(c.script);
    const Answer a = add(dir);
    EXPECT_FALSE(a.ok);
    if (c.answer.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is measured with `size()` rather
      // than taken as 1.
      const std::string start = c.answer.substr(0, c.answer.size() - std::string("…").size());
      EXPECT_EQ(a.text.rfind(start, 0), 0u) << a.text;
    } else {
      EXPECT_EQ(a.text, c.answer);
    }
    // The listing is sent once however long the host stalls; waiting is carried on with Hashing
    // asks only.
    EXPECT_EQ(host.desk().asks_of<Ask::Listing>().size(), 1u) << c.answer;
    EXPECT_EQ(host.desk().asks_of<Ask::Hashing>().size(), static_cast<std::size_t>(c.hashing_asks)) << c.answer;
    // There is one pause for each Hashing ask, so the two counts must agree in every case.
    EXPECT_EQ(pauses, c.hashing_asks) << c.answer;
  }
  // Nothing of a failed run lands in this machine's own record.
  std::lock_guard hold(gathered.gatherings_lock);
  // `operator[]` creates an empty entry if there is none, so the check holds both for a missing
  // record and for one without surveys.
  EXPECT_TRUE(gathered.gatherings[std::string(kDecision)].surveys.empty());
}

TEST_F(JoinedContribution, APathThatIsNotUtf8ShowsWithReplacementAndIsNeverSent) {
  // The byte 0xff cannot occur in UTF-8 at all, while a Linux file name may contain it.
  const fs::path bad = dir / "bad\xff";
  fs::create_directories(bad);
  std::ofstream(bad / "f\xfe.txt") << "hello";
  host.desk().set_script([](const Ask&) { return Reply{Reply::Hashing{{}}}; });

  // This machine's own decision shows the folder and the file with U+FFFD.
  const Answer local = add(bad, "own-decision");
  ASSERT_TRUE(local.ok) << local.text;
  // EF BF BD is U+FFFD encoded in UTF-8. The closing quote and bracket after it show that the
  // folder's path ends there and is the last in its list.
  EXPECT_NE(local.text.find("bad\xEF\xBF\xBD\"]"), std::string::npos) << local.text;
  EXPECT_NE(local.text.find("f\xEF\xBF\xBD.txt\""), std::string::npos) << local.text;

  const Answer a = add(bad);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "path contains invalid UTF-8 characters");
  // The path is refused before the first ask. SetUp cleared the list, and the local run above sent
  // the host nothing either.
  EXPECT_TRUE(host.desk().asks().empty());
}

}  // namespace
}  // namespace kestrabel::core::gathering
