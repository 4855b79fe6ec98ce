// print_report_to_pdf over a scripted engine whose main thread is a queue.

#include "kestrabel/core/export/print_report.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "kestrabel/core/platform.hpp"

namespace kestrabel::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using exports::PrintTimings;

// Prints reports to PDF through an engine that stands in for the windowing system, with a
// background thread running queued steps as its main thread. A print opens a window on a temporary
// report file, waits for the load callback, asks by script whether the pictures are decoded,
// prints, and closes the window. Tests set loads, answers and printing beforehand to decide where
// that path stops, then read what the engine recorded. The queue and the window lists are shared
// between threads under lock_.
class ScriptedEngine : public exports::ReportEngine {
 public:
  // succeeds and unsuccessful both write a file and answer true or false; silent does neither, so
  // the caller's own time limit must end the wait.
  enum class Printing { succeeds, unsuccessful, silent };
  bool loads = true;
  Printing printing = Printing::succeeds;
  std::deque<std::string> answers;  // picture checks; "\"1\"" once they run out
  std::vector<exports::ReportWindow> windows;
  std::vector<std::string> closed;
  std::vector<std::string> printed_reports;  // the report's text when printing began
  // Counts picture checks only; the script that starts decoding is not included.
  int checks = 0;

  ScriptedEngine() : main_([this](std::stop_token stop) { loop(stop); }) {}
  ~ScriptedEngine() override {
    main_.request_stop();
    wake_.notify_all();
  }

  // The prefix is seven characters long, and print_to_pdf strips exactly that many to get the path
  // back.
  std::optional<std::string> address_of(const fs::path& path) override { return "file://" + path.string(); }
  Result<void> create_window(const exports::ReportWindow& window) override {
    std::lock_guard held(lock_);
    windows.push_back(window);
    // The handler is queued, not called here, so it runs later on the engine's thread. The queue
    // holds its own copy, which stays callable after close() clears the one in the window. With
    // loads false nothing is queued and the load never finishes.
    if (loads) queue_.push_back([load = window.load_finished] { load(); });
    wake_.notify_all();
    return ok_result;
  }
  Result<void> post(std::function<void()> step) override {
    std::lock_guard held(lock_);
    queue_.push_back(std::move(step));
    wake_.notify_all();
    return ok_result;
  }
  // Answers before returning. The decode script gets a fixed reply and uses up none of the
  // scripted answers.
  void run_script(const std::string&, std::string_view script, std::function<void(Result<std::string>)> done) override {
    if (script == exports::kDecodeScript) return done(std::string("\"kicked\""));
    ++checks;
    std::string answer = "\"1\"";
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    done(answer);
  }
  void print_to_pdf(const std::string& label, const exports::PrintSettings& settings, const fs::path& pdf,
                    std::function<void(Result<bool>)> done) override {
    EXPECT_EQ(settings.page_width, 8.27);
    EXPECT_EQ(settings.margin_left, 0.0);
    EXPECT_TRUE(settings.print_backgrounds);
    std::lock_guard held(lock_);
    // The report is read at this moment because its file is temporary and is gone once the print
    // returns. Finding the text here shows that it outlived the load.
    for (const auto& w : windows) {
      if (w.label == label) {
        std::ifstream in(w.address.substr(7));
        printed_reports.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
    if (printing == Printing::silent) return;
    std::ofstream(pdf) << "%PDF";
    // Called with lock_ still held, so the callback must not call post, create_window or close
    // from this thread.
    done(printing == Printing::succeeds);
  }
  void close(const std::string& label) override {
    std::lock_guard held(lock_);
    closed.push_back(label);
    // A closed window drops its load handler.
    for (auto& w : windows) if (w.label == label) w.load_finished = nullptr;
  }

 private:
  void loop(std::stop_token stop) {
    while (true) {
      std::function<void()> step;
      {
        std::unique_lock held(lock_);
        wake_.wait(held, [&] { return stop.stop_requested() || !queue_.empty(); });
        // Looked at before the queue, so steps still waiting at shutdown are dropped, not run.
        if (stop.stop_requested()) return;
        step = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs after the lock is released, since a step may itself call post or close, which take
      // the same lock.
      step();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  // Declared last so that the lock, the condition and the queue exist before the thread starts
  // using them. Destruction runs in reverse, so the thread is joined while they are still there.
  std::jthread main_;
};

class PrintReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side from writing to the same PDF.
    pdf_ = fs::temp_directory_path() / ("kestrabel-print-test-" + std::to_string(::getpid()) + ".pdf");
    states_.events = &events_;
  }
  void TearDown() override { fs::remove(pdf_); }
  Result<void> print(const std::string& html, PrintTimings timings = fast()) {
    return exports::print_report_to_pdf(states_, engine_, html, pdf_, timings);
  }
  // No pause between picture checks; the load and the outcome keep bounds
  // that only stop a hung run.
  static PrintTimings fast() { return PrintTimings{30'000ms, 30'000ms, 0ms, 600}; }
  // No report file of this process is left in the temporary folder.
  static bool no_report_left() {
    // Limited to this process's id, so reports of other running processes do not count as
    // leftovers.
    const std::string prefix = "kestrabel-report-" + std::to_string(::getpid()) + "-";
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return false;
    }
    return true;
  }
  RecordingEvents events_;
  ScriptedEngine engine_;
  AppStates states_{};
  fs::path pdf_;
};

TEST_F(PrintReportTest, PrintsOnceThePicturesHaveDecoded) {
  struct Case {
    std::deque<std::string> answers;
    int checks;
  };
  // No pictures: one check, no pause; a failed picture ("2") still prints.
  for (const Case& c : {Case{{}, 1}, Case{{"\"0\"", "\"0\"", "\"2\""}, 3}}) {
    // The engine lives through both cases, so answers and checks are reset while windows and
    // closed keep growing to two. In the second case "0" twice means ask again, and "2" ends the
    // wait at the third check.
    engine_.answers = c.answers;
    engine_.checks = 0;
    ASSERT_TRUE(print("<p>report</p>").ok());
    EXPECT_EQ(engine_.checks, c.checks);
    EXPECT_TRUE(fs::exists(pdf_));
  }
  ASSERT_EQ(engine_.windows.size(), 2u);
  const auto& window = engine_.windows[0];
  EXPECT_EQ(window.label.size(), std::string("kestrabel-report-").size() + 32);
  // The 32 characters after the prefix of the label also appear in the report's address, which
  // ties the window to its file.
  EXPECT_EQ(window.address.find(window.label.substr(std::string("kestrabel-report-").size())) != std::string::npos, true);
  EXPECT_NE(window.label, engine_.windows[1].label);  // each print draws its own name
  EXPECT_EQ(window.width, 595.28);
  EXPECT_EQ(engine_.printed_reports[0], "<p>report</p>");
  EXPECT_EQ(engine_.closed.size(), 2u);
  EXPECT_TRUE(no_report_left());
  EXPECT_EQ(events_.events().front().payload, R"({"stage":"page","done":0,"total":0})");
}

TEST_F(PrintReportTest, FailuresCloseTheWindowAndRemoveTheReport) {
  struct Case {
    bool loads;
    ScriptedEngine::Printing printing;
    std::deque<std::string> answers;
    std::string error;
  };
  // As many answers as fast() allows checks. With fewer, the engine would fall back to "1" and the
  // print would go through.
  const std::deque<std::string> never(600, "\"0\"");
  for (const Case& c : {
           Case{true, ScriptedEngine::Printing::succeeds, never, "the report's pictures took too long to decode"},
           Case{false, ScriptedEngine::Printing::succeeds, {}, "the report took too long to lay out"},
           Case{true, ScriptedEngine::Printing::unsuccessful, {}, "the report could not be printed"},
           Case{true, ScriptedEngine::Printing::silent, {}, "the printer stopped without answering"},
       }) {
    engine_.loads = c.loads;
    engine_.printing = c.printing;
    engine_.answers = c.answers;
    engine_.checks = 0;
    // Windows from earlier cases stay in the list. Each of those was closed, so this case must
    // bring the closed count to exactly one more.
    const std::size_t windows = engine_.windows.size();
    // Short only for the wait that ends the case.
    PrintTimings timings = fast();
    if (!c.loads) timings.load = 200ms;
    if (c.printing == ScriptedEngine::Printing::silent) timings.outcome = 200ms;
    auto printed = print("<p/>", timings);
    ASSERT_FALSE(printed.ok()) << c.error;
    EXPECT_EQ(printed.error(), c.error);
    if (c.answers.size() == 600) {
      EXPECT_EQ(engine_.checks, 600);
    }
    EXPECT_EQ(engine_.closed.size(), windows + 1) << c.error;
    EXPECT_TRUE(no_report_left()) << c.error;
  }
}

TEST_F(PrintReportTest, RefusesReportsOverTheLimitBeforeMakingAnything) {
  // One byte over the limit. Rounded to one decimal it still reads 24.0MB in the message, and the
  // last line of the test shows that the limit itself is accepted.
  auto refused = print(std::string(exports::kLargestPrintedReport + 1, 'x'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "this report is 24.0MB and the printer can load at most 24MB, so nothing was printed. Fewer candidates, or "
            "a decision whose figures rest on fewer scanned pages, will fit.");
  EXPECT_TRUE(engine_.windows.empty());
  EXPECT_EQ(events_.events().size(), 1u);  // "page" was sent first
  EXPECT_TRUE(print(std::string(exports::kLargestPrintedReport, 'x')).ok());
}

TEST_F(PrintReportTest, TwoPrintsAtOnceUseTheirOwnFiles) {
  std::thread other([this] { EXPECT_TRUE(exports::print_report_to_pdf(states_, engine_, "a", pdf_.string() + ".b", fast()).ok()); });
  EXPECT_TRUE(print("b").ok());
  // Joined before windows is read, because the checks below look at it without taking the lock.
  other.join();
  // TearDown removes only pdf_, so the second file is deleted here.
  fs::remove(pdf_.string() + ".b");
  ASSERT_EQ(engine_.windows.size(), 2u);
  EXPECT_NE(engine_.windows[0].label, engine_.windows[1].label);
  EXPECT_NE(engine_.windows[0].address, engine_.windows[1].address);
}

}  // namespace
}  // namespace kestrabel::core
