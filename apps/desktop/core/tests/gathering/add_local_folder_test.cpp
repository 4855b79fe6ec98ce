/*
 * Runs the gathering commands through a dispatcher against a real folder of three small files and
 * compares the JSON they answer. The commands work on the same GatheredState that the tests hold,
 * so a test can look at what a call left behind. A survey's results show only once no promised
 * machine is still awaited, and the installation must have a name before it can add a folder.
 */
#include "kestrabel/core/gathering/gathering_round.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "gathered_folder.hpp"
#include "kestrabel/core/gathering/commands.hpp"
#include "kestrabel/core/instance.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::core::gathering {
namespace {

namespace fs = std::filesystem;

// The states are declared before the dispatcher, so they are destroyed after it.
struct AddLocalFolder : ::testing::Test {
  ::kestrabel::testing::TempFolder temp;
  fs::path dir = temp.path() / "gathered";
  GatheredState gathered;
  Named named{std::nullopt, Instance{"Ann", "inst-ann"}};
  Dispatcher dispatcher{AppStates{}};
  AddLocalFolder() {
    testing::write_gathered_folder(dir);
    dispatcher.states().manage(gathered);
    dispatcher.states().manage(named);
    dispatcher.add(gathering_rows());
  }
  Answer run(std::string_view command, json::Object args) { return *dispatcher.invoke(command, json::Value(std::move(args))); }
};

TEST_F(AddLocalFolder, ListsHashesAndSurveysInOneCall) {
  const Answer a = run("add_local_folder", {{"decision", "d"}, {"path", dir.string()}, {"recursive", true}});
  ASSERT_TRUE(a.ok) << a.text;
  // rfind from position 0 compares just the start of the text. "same bytes" is 10 bytes long and
  // held twice, so one copy, 10 bytes, is saved.
  EXPECT_EQ(a.text.rfind(R"({"collapsed":{"machines":1,"files":3,"distinct":2,"duplicates":1,"bytes_saved":10})", 0), 0u)
      << a.text;
  // Only files that share a size are hashed: a.txt and sub/b.txt at 10 bytes, not c.txt at 5.
  EXPECT_NE(a.text.find(R"("hashed":2,"behind":false)"), std::string::npos) << a.text;
  // Held files are keyed by hash, so the two equal copies make one entry.
  EXPECT_EQ(gathered.held_files.size(), 1u);
  // Not recursive: the subfolder's copy is not listed, so nothing is shared.
  const Answer flat = run("add_local_folder", {{"decision", "e"}, {"path", dir.string()}, {"recursive", false}});
  // Decision "e" has its own gathering, so the first survey adds nothing to these counts.
  EXPECT_EQ(flat.text.rfind(R"({"collapsed":{"machines":1,"files":2,"distinct":2,"duplicates":0,"bytes_saved":0})", 0), 0u)
      << flat.text;
}

TEST_F(AddLocalFolder, WaitsForAPromiseThenCatchesUpWhenLetGo) {
  run("expect_machine", {{"decision", "d"}, {"name", "Sam"}});
  const Answer waiting = run("add_local_folder", {{"decision", "d"}, {"path", dir.string()}, {"recursive", true}});
  ASSERT_TRUE(waiting.ok) << waiting.text;
  EXPECT_NE(waiting.text.find(R"("contributions":[])"), std::string::npos) << waiting.text;
  // A promise's id is "promised:" and the name. Letting go of the last one brings in the waiting
  // survey without a second add_local_folder.
  const Answer caught_up = run("forget_machine", {{"decision", "d"}, {"id", "promised:Sam"}});
  ASSERT_TRUE(caught_up.ok) << caught_up.text;
  EXPECT_NE(caught_up.text.find(R"("duplicates":1)"), std::string::npos) << caught_up.text;
  EXPECT_NE(caught_up.text.find(R"("awaiting":[])"), std::string::npos) << caught_up.text;
}

TEST_F(AddLocalFolder, RefusesAnUnnamedInstallation) {
  named.set_name("");
  const Answer a = run("add_local_folder", {{"decision", "d"}, {"path", dir.string()}, {"recursive", true}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "this installation needs a name, so a file can be traced back to it");
  // The refusal comes before a gathering is created for the decision.
  EXPECT_TRUE(gathered.gatherings.empty());
}

}  // namespace
}  // namespace kestrabel::core::gathering
