// SIGKILL in the middle of a folder import: the workspace stays whole and
// the import is recorded entirely or not at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/store/open.hpp"
#include "tool_child.hpp"
#include "kestrabel/testing/temp_folder.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::invoke {
namespace {

namespace fs = std::filesystem;

// Kills the tool at five points of the same import, always on the same data folder, and opens the
// workspace after each kill. Later rounds therefore also start from whatever an earlier one left,
// including a finished import.
TEST(ImportCrash, AKilledFolderImportIsRecordedWholeOrNotAtAll) {
  const testing::TempFolder temp;
  const fs::path root = temp.path();
  fs::path files = root / "files";
  fs::create_directories(files);
  for (int i = 0; i < 2000; ++i) {
    std::ofstream(files / ("note-" + std::to_string(i) + ".txt")) << "Note " << i << "\n\nSecond paragraph " << i << ".";
  }
  fs::path data = root / "data";

  ToolChild first = ToolChild::start(data);
  first.send(R"({"command":"create_decision","args":{"name":"Notes"}})");
  auto created = json::parse(first.line());
  first.end();
  ASSERT_TRUE(created.ok());
  std::string decision = created.value().find("ok")->find("id")->as_string();
  std::string request = R"({"command":"ingest_folder","args":{"decision":")" + decision + R"(","path":)";
  // The path is written as a JSON string so that special characters in the temporary folder's name
  // cannot break the request.
  json::append_json_string(request, files.string());
  request += R"(,"plan":{"layout":"flat","text":"candidates"},"ocrImages":false}})";

  // How long one whole import takes here, in a workspace of its own.
  auto started = std::chrono::steady_clock::now();
  {
    ToolChild timing = ToolChild::start(root / "timing");
    timing.send(R"({"command":"create_decision","args":{"name":"T"}})");
    auto d = json::parse(timing.line()).value().find("ok")->find("id")->as_string();
    std::string r = request;
    // The timing workspace has its own decision, so only the id in the request is swapped; the
    // rest of the work stays the same.
    r.replace(r.find(decision), decision.size(), d);
    timing.send(r);
    timing.line();
    timing.end();
  }
  // This also counts starting the child and creating its decision, so a late kill may come after
  // the import has finished. The checks below allow for that.
  auto whole = std::chrono::steady_clock::now() - started;

  std::mt19937 random(12345);
  // The fixed seed repeats the same fractions on each run with the same library, while the real
  // delays scale with the machine's speed.
  std::uniform_real_distribution<double> at(0.05, 0.95);
  for (int kill = 0; kill < 5; ++kill) {
    ToolChild child = ToolChild::start(data);
    child.send(request);
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(whole * at(random)));
    child.kill_now();

    auto opened = store::open_workspace((data / "workspace.kesta").string());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    store::Connection& c = opened.value();
    ASSERT_EQ(testing::integrity(c), "ok");
    auto candidates = number(c, "SELECT COUNT(*) FROM candidates WHERE decision_id = '" + decision + "'");
    // One candidate per file, so a count such as 1200 would mean that part of the import was
    // recorded.
    EXPECT_TRUE(candidates == 0 || candidates == 2000) << candidates;
    auto imports = number(c, "SELECT COUNT(*) FROM command_log WHERE decision_id = '" + decision +
                                 "' AND json_extract(command_json, '$.op') = 'import'");
    // Holds across rounds too: sending the same request again after a complete import must not log
    // a second one.
    EXPECT_LE(imports, 1);
    // Ties the log to the data: an import entry with 0 candidates fails, and so do 2000 candidates
    // without an entry.
    EXPECT_EQ(imports == 1, candidates == 2000);
  }
  if (fs::exists(data / "pictures")) {
    for (const auto& entry : fs::directory_iterator(data / "pictures")) {
      // Names starting with a dot are left out of the check. For the others the stem must be the
      // lowercase SHA-256 of the content, so a half-written picture under its final name would
      // fail.
      if (entry.path().filename().string().starts_with(".")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(hex_lower(Sha256::of(bytes)), entry.path().stem().string());
    }
  }
}

}  // namespace
}  // namespace kestrabel::invoke
