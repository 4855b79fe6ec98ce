/*
 * Prints an HTML report to a PDF by loading it into a window of the report engine. The page is
 * written to a temporary file, and once the window has loaded it a chain of engine callbacks
 * starts the picture decoding, polls until the pictures are ready and prints. The calling thread
 * blocks meanwhile, and a small one-message channel brings back the first outcome or the news that
 * nobody is left to send one. Both waits have a deadline, and the window and the file are removed
 * before the outcome is returned.
 */
#include "kestrabel/core/export/print_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/foundation/part_file.hpp"

namespace kestrabel::core::exports {

namespace fs = std::filesystem;

// The size is in units of 1048576 bytes with one decimal, so 31457280 bytes read "30.0MB".
std::string report_too_large_text(std::uint64_t bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return std::string("this report is ") + size +
         "MB and the printer can load at most 24MB, so nothing was printed. Fewer candidates, or a decision whose "
         "figures rest on fewer scanned pages, will fit.";
}

namespace {

// A channel whose receiver takes the first message; it also learns when
// every sender is gone without sending.
template <class T>
class FirstOf {
  // Shared by the receiver and all senders, so a callback that fires after the receiver has given
  // up still has valid state to write to.
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<T> value;
    int senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
      std::lock_guard held(state_->lock);
      ++state_->senders;
    }
    // Delegates so that a copy is counted as well. With this declared there is no move
    // constructor, so a move also copies, and each destructor's decrement has its matching
    // increment.
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender& operator=(const Sender&) = delete;
    // The last sender to go wakes the receiver, which would otherwise sleep until its deadline.
    ~Sender() {
      std::lock_guard held(state_->lock);
      --state_->senders;
      state_->changed.notify_all();
    }
    void send(T value) const {
      std::lock_guard held(state_->lock);
      // Later messages are dropped, so a late reply cannot replace the outcome already given.
      if (!state_->value) state_->value = std::move(value);
      state_->changed.notify_all();
    }

   private:
    std::shared_ptr<State> state_;
  };

  // The channel does not count itself as a sender. Take a sender before waiting, or the wait ends
  // at once with nothing.
  Sender sender() const { return Sender(state_); }

  // The first message before `deadline`, or none.
  std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock held(state_->lock);
    // The condition is rechecked on each wake-up, so a spurious one does no harm. An empty result
    // means either that the deadline passed or that all senders are gone.
    state_->changed.wait_until(held, deadline, [this] { return state_->value || state_->senders == 0; });
    return state_->value;
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

using Outcome = Result<void>;
using OutcomeSender = FirstOf<Outcome>::Sender;

// Kept alive by the callbacks that share it. The engine is only referenced, so it must outlive any
// callback or pause thread still running after the caller has timed out.
struct Print {
  ReportEngine& engine;
  std::string label;
  fs::path pdf;
  PrintTimings timings;
};

void poll_pictures_decoded(const std::shared_ptr<Print>& print, int attempts, const OutcomeSender& outcome);

void print_now(const std::shared_ptr<Print>& print, const OutcomeSender& outcome) {
  print->engine.print_to_pdf(print->label, PrintSettings{}, print->pdf, [outcome](Result<bool> finished) {
    if (!finished) return outcome.send(fail(std::move(finished).error()));
    if (!finished.value()) return outcome.send(fail(std::string("the report could not be printed")));
    outcome.send(ok_result);
  });
}

// Takes its arguments by value because it runs on a detached thread that can outlast its caller.
// After the pause it posts the next check back to the engine instead of running it here.
void poll_after_pause(std::shared_ptr<Print> print, int attempts, OutcomeSender outcome) {
  std::this_thread::sleep_for(print->timings.pause);
  auto posted = print->engine.post([print, attempts, outcome] { poll_pictures_decoded(print, attempts, outcome); });
  if (!posted) outcome.send(fail(std::move(posted).error()));
}

void on_decoded_reply(const std::shared_ptr<Print>& print, int attempts, const OutcomeSender& outcome,
                      Result<std::string> reply) {
  if (!reply) return outcome.send(fail(std::move(reply).error()));
  // The reply is compared with its quotation marks included, so a bare 1 would not match. Any
  // other reply uses up one attempt and leads to another pause.
  if (reply.value() == "\"1\"" || reply.value() == "\"2\"") return print_now(print, outcome);
  // Each pause runs on a short-lived thread of its own, never on the main thread.
  std::thread(poll_after_pause, print, attempts - 1, outcome).detach();
}

void poll_pictures_decoded(const std::shared_ptr<Print>& print, int attempts, const OutcomeSender& outcome) {
  // With 3 attempts the check script runs at 3, 2 and 1, and the call that arrives with 0 reports
  // the failure.
  if (attempts <= 0) return outcome.send(fail(std::string("the report's pictures took too long to decode")));
  print->engine.run_script(print->label, kPictureCheckScript, [print, attempts, outcome](Result<std::string> reply) {
    on_decoded_reply(print, attempts, outcome, std::move(reply));
  });
}

// Polling starts only after the engine reports that the decode script ran; an error there is the
// outcome.
void start_decode_script(const std::shared_ptr<Print>& print, const OutcomeSender& outcome) {
  print->engine.run_script(print->label, kDecodeScript, [print, outcome](Result<std::string> started) {
    if (!started) return outcome.send(fail(std::move(started).error()));
    poll_pictures_decoded(print, print->timings.attempts, outcome);
  });
}

// The report, private to this user: the temporary folder is shared.
Result<fs::path> write_report_file(const std::string& html, const std::string& hex) {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  if (error) folder = "/tmp";
  const fs::path path = folder / ("kestrabel-report-" + std::to_string(::getpid()) + "-" + hex + ".html");
  // O_EXCL makes the open fail if the name already exists, so the report never goes into a file or
  // through a link that someone else put there.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(system_error_text(errno));
  auto written = write_all(fd, html);
  int code = written ? 0 : written.error();
  // A close error counts only if the write succeeded, so the first failure is the one reported.
  // The code is saved before the unlink, which may change errno.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) {
    ::unlink(path.c_str());
    return fail(system_error_text(code));
  }
  return path;
}

}  // namespace

// Blocks until there is an outcome or a deadline passes, so it must not run on the thread that
// carries out the engine's posted work: that thread would be waiting for itself.
Result<void> print_report_to_pdf(AppStates& states, ReportEngine& engine, const std::string& html, const fs::path& pdf,
                                 const PrintTimings& timings) {
  emit_export_progress(states, "page", 0, 0);
  // Checked before anything is created, so this return has nothing to clean up.
  if (html.size() > kLargestPrintedReport) return fail(report_too_large_text(html.size()));
  std::string hex = new_uuid_text();
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  KESTRABEL_TRY(fs::path report, write_report_file(html, hex));
  auto address = engine.address_of(fs::absolute(report));
  if (!address) {
    ::unlink(report.c_str());
    return fail(std::string("the report could not be addressed"));
  }

  FirstOf<bool> loads;
  ReportWindow window;
  window.label = "kestrabel-report-" + hex;
  window.address = std::move(*address);
  // The copies of this callback share one sender, which is gone when the last copy is destroyed.
  window.load_finished = [loaded = std::make_shared<FirstOf<bool>::Sender>(loads.sender())] { loaded->send(true); };
  auto created = engine.create_window(window);
  // Were this copy kept, the sender count could not reach zero, and a window that dropped its
  // callback without loading would be waited for until the deadline.
  window.load_finished = nullptr;  // the window keeps its own copy
  if (!created) {
    ::unlink(report.c_str());
    return fail(std::move(created).error());
  }

  // Stands as the result if the load message does not come.
  Outcome outcome = fail(std::string("the report took too long to lay out"));
  if (loads.receive_until(std::chrono::steady_clock::now() + timings.load)) {
    FirstOf<Outcome> outcomes;
    auto print = std::make_shared<Print>(Print{engine, window.label, pdf, timings});
    std::optional<Outcome> first;
    {
      // The local sender ends with this block, leaving only those held by callbacks. If the engine
      // drops them all without an answer, the wait below ends early.
      const OutcomeSender sender = outcomes.sender();
      auto posted = engine.post([print, sender] { start_decode_script(print, sender); });
      // With nothing posted no answer can come, so the error is taken directly and the wait is
      // skipped.
      if (!posted) first = fail(std::move(posted).error());
    }
    if (!first) first = outcomes.receive_until(std::chrono::steady_clock::now() + timings.outcome);
    outcome = first ? std::move(*first) : fail(std::string("the printer stopped without answering"));
  }
  // Reached whether printing worked or not, and only after the wait, so that the page and its file
  // stay in place while the engine uses them.
  engine.close(window.label);
  ::unlink(report.c_str());
  return outcome;
}

// The timings are copied but the engine is held by reference, so it must outlive the returned
// printer.
ReportPrinter report_printer(ReportEngine& engine, PrintTimings timings) {
  return ReportPrinter{[&engine, timings](AppStates& states, const std::string& html, const fs::path& pdf) {
    return print_report_to_pdf(states, engine, html, pdf, timings);
  }};
}

}  // namespace kestrabel::core::exports
