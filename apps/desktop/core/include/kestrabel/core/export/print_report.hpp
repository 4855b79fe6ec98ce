#pragma once

// Printing the HTML report to a PDF through a hidden web view. The waiting
// task writes the report to a private temporary file, opens it in a report
// window and waits; every engine call runs as a step on the engine's main
// thread, and the first outcome (success or one error sentence) comes back
// over a channel. The core never links a toolkit: the shell supplies the
// engine.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/export/report_printer.hpp"

namespace kestrabel::core::exports {

inline constexpr std::uint64_t kLargestPrintedReport = 24ull * 1024 * 1024;
inline constexpr double kReportWidth = 595.28;
inline constexpr double kReportHeight = 841.89;

// Sets the page marker 0, then 1 once every picture decoded, 2 when one failed.
inline constexpr std::string_view kDecodeScript =
    "window.__kestrabelDecoded = 0; Promise.all(Array.from(document.images).map((image) => image.decode())) "
    ".then(() => { window.__kestrabelDecoded = 1; }) .catch(() => { window.__kestrabelDecoded = 2; }); 'kicked'";
inline constexpr std::string_view kPictureCheckScript = "String(window.__kestrabelDecoded || 0)";

struct ReportWindow {
  std::string label;
  std::string address;  // the file URL of the report
  double width = kReportWidth;
  double height = kReportHeight;
  std::function<void()> load_finished;  // called on the main thread for each finished load
};

// The page as printed: A4 in inches, no margins, backgrounds on.
struct PrintSettings {
  double page_width = 8.27;
  double page_height = 11.69;
  double margin_top = 0, margin_bottom = 0, margin_left = 0, margin_right = 0;
  bool print_backgrounds = true;
};

// The web engine the printing drives. create_window, close and address_of
// are called from the waiting task; run_script and print_to_pdf only from
// steps posted to the main thread, and their completions arrive there.
class ReportEngine {
 public:
  virtual ~ReportEngine() = default;
  // The file URL of an absolute path, or none when it cannot be addressed.
  virtual std::optional<std::string> address_of(const std::filesystem::path& path) = 0;
  virtual Result<void> create_window(const ReportWindow& window) = 0;
  virtual Result<void> post(std::function<void()> step) = 0;
  // The script's value as JSON text, or the engine's error text.
  virtual void run_script(const std::string& label, std::string_view script,
                          std::function<void(Result<std::string>)> done) = 0;
  // The success flag, or the engine's error text.
  virtual void print_to_pdf(const std::string& label, const PrintSettings& settings,
                            const std::filesystem::path& pdf, std::function<void(Result<bool>)> done) = 0;
  // Returns once the window is gone.
  virtual void close(const std::string& label) = 0;
};

struct PrintTimings {
  std::chrono::milliseconds load{30'000};
  std::chrono::milliseconds outcome{120'000};
  std::chrono::milliseconds pause{50};
  int attempts = 600;
};

// Sends "page" progress, prints `html` to `pdf` and answers success or the
// failure's sentence. It never removes the PDF, also not after a failure.
Result<void> print_report_to_pdf(AppStates& states, ReportEngine& engine, const std::string& html,
                                 const std::filesystem::path& pdf, const PrintTimings& timings = {});

// The printer render_document uses, over `engine` (which must outlive it).
ReportPrinter report_printer(ReportEngine& engine, PrintTimings timings = {});

// "this report is {n}MB and the printer can load at most 24MB, ..."
std::string report_too_large_text(std::uint64_t bytes);

}  // namespace kestrabel::core::exports
