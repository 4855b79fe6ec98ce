// Proposing through the tool: the "interpret" event lines come before the
// answer, and SIGKILL in the middle of keep_candidates leaves every
// recorded step whole and the reading gone.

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
#include <string>
#include <thread>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/store/open.hpp"
#include "tool_child.hpp"
#include "kestrabel/testing/temp_folder.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::invoke {
namespace {

namespace fs = std::filesystem;

using Tool = ToolChild;

// Each document has two second-level headings, Alpha and Beta, and two candidates are kept from
// each, so a whole keep gives 400.
constexpr int kDocuments = 200;

// What one proposal leaves for the test: the decision's id, the id of the reading held by the
// tool, and a ready keep_candidates request that names it.
struct Session {
  std::string decision;
  std::string reading;
  std::string keep;
};

// Creates a decision, proposes from the folder and prepares the keep request without sending it,
// so that the caller can time it or kill the tool during it. Event lines seen before the
// proposal's answer go to events when it is given.
Session propose(const Tool& tool, const fs::path& files, std::vector<std::string>* events = nullptr) {
  Session s;
  tool.send(R"({"command":"create_decision","args":{"name":"Hotels"}})");
  s.decision = json::parse(tool.answer()).value().find("ok")->find("id")->as_string();
  std::string request = R"({"command":"propose_candidates","args":{"decision":")" + s.decision + R"(","path":)";
  json::append_json_string(request, files.string());
  request += R"(,"listed":[],"relatedFiles":false,"ocrImages":false}})";
  tool.send(request);
  auto answer = json::parse(tool.answer(events));
  s.reading = answer.value().find("ok")->find("reading")->as_string();
  std::string keep = "[";
  // Lists two keys per document, with a comma before all but the first: "0:0","0:1","1:0","1:1"
  // and so on up to "199:1".
  for (int d = 0; d < kDocuments; ++d)
    keep += (d ? ",\"" : "\"") + std::to_string(d) + ":0\",\"" + std::to_string(d) + ":1\"";
  keep += "]";
  s.keep = R"({"command":"keep_candidates","args":{"reading":)";
  json::append_json_string(s.keep, s.reading);
  s.keep += R"(,"keep":)" + keep + R"(,"add":[]}})";
  return s;
}

TEST(ProposingThroughTheTool, EventsComeFirstAndAKilledKeepLeavesWholeSteps) {
  const testing::TempFolder temp;
  const fs::path root = temp.path();
  fs::path files = root / "files";
  fs::create_directories(files);
  // Starting at 1000 keeps the names equally long, so their text order is their number order and
  // doc-1199.md comes last. The documents share one layout, which lets the block check at the end
  // compare counts: a partly recorded document would stand out.
  for (int i = 0; i < kDocuments; ++i) {
    std::ofstream(files / ("doc-" + std::to_string(1000 + i) + ".md"))
        << "# Guide " << i << "\n\nAn introduction with enough words to be read as a document here.\n\n"
        << "## Alpha " << i << "\n\nAlpha text.\n\n## Beta " << i << "\n\nBeta text.\n";
  }

  // How long a whole keep takes, in a workspace of its own.
  std::chrono::steady_clock::duration whole{};
  {
    Tool timing = Tool::start(root / "timing");
    std::vector<std::string> events;
    Session s = propose(timing, files, &events);
    // One event before the first document and one after each, so 201 for 200 documents. The first
    // has done 0 and no title yet.
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kDocuments + 1));
    EXPECT_EQ(events.front(), R"({"event":"interpret","payload":{"done":0,"title":null,"total":200}})");
    EXPECT_EQ(events.back(), R"({"event":"interpret","payload":{"done":200,"title":"doc-1199.md","total":200}})");
    // Started after the proposal, so only the keep is measured, from sending the request to
    // reading its answer.
    auto started = std::chrono::steady_clock::now();
    timing.send(s.keep);
    EXPECT_TRUE(timing.answer().starts_with("{\"ok\":{\"view\":"));
    whole = std::chrono::steady_clock::now() - started;
    timing.end();
  }

  fs::path data = root / "data";
  // One early and one later kill. Both rounds use the same data folder but create their own
  // decisions, so the queries below are limited to the round's decision.
  for (double at : {0.2, 0.6}) {
    Tool tool = Tool::start(data);
    Session s = propose(tool, files);
    tool.send(s.keep);
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(whole * at));
    tool.kill_now();
    {
      // Opened in a block of its own so that the connection is closed before the tool starts on
      // the same workspace again.
      auto opened = store::open_workspace((data / "workspace.kesta").string());
      ASSERT_TRUE(opened.ok()) << opened.error().display();
      store::Connection& c = opened.value();
      ASSERT_EQ(testing::integrity(c), "ok");
      std::string of = "decision_id = '" + s.decision + "'";
      auto candidates = number(c, "SELECT COUNT(*) FROM candidates WHERE " + of);
      // The candidates arrive all together or not at all, although the documents before them may
      // be recorded in part.
      EXPECT_TRUE(candidates == 0 || candidates == 2 * kDocuments) << candidates;
      auto readings = number(c, "SELECT COUNT(*) FROM command_log WHERE " + of +
                                    " AND json_extract(command_json, '$.op') = 'record_reading'");
      auto documents = number(c, "SELECT COUNT(DISTINCT document) FROM document_blocks WHERE " + of);
      // Each recorded reading must have its document's blocks and the other way round. Any number
      // of documents is fine here, for example 80 and 80, since the kill may fall between two of
      // them.
      EXPECT_EQ(readings, documents);
      // Each recorded document has all its blocks.
      EXPECT_LE(number(c, "SELECT COUNT(DISTINCT n) FROM (SELECT COUNT(*) AS n FROM document_blocks WHERE " + of +
                              " GROUP BY document)"),
                1);
    }
    // The reading did not outlive the program.
    Tool again = Tool::start(data);
    // The same request with the old reading id, now sent to a new process on the same data. The
    // exact error shows that the id is not found again from the workspace.
    again.send(s.keep);
    EXPECT_EQ(again.answer(), R"({"err":"that reading is no longer being held"})");
    again.end();
  }
}

}  // namespace
}  // namespace kestrabel::invoke
