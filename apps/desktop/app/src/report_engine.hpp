#pragma once

// The report printer's engine on WebKitGTK 4.1: hidden offscreen windows with
// a plain web view each (no bridge, no program schemes), steps posted to the
// GTK main context, and printing to a PDF file through GTK's print-to-file
// printer.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kestrabel/core/export/print_report.hpp"

namespace kestrabel::desktop {

class WebKitReportEngine final : public core::exports::ReportEngine {
 public:
  WebKitReportEngine();
  WebKitReportEngine(const WebKitReportEngine&) = delete;
  WebKitReportEngine& operator=(const WebKitReportEngine&) = delete;
  ~WebKitReportEngine() override;

  std::optional<std::string> address_of(const std::filesystem::path& path) override;
  Result<void> create_window(const core::exports::ReportWindow& window) override;
  Result<void> post(std::function<void()> step) override;
  void run_script(const std::string& label, std::string_view script,
                  std::function<void(Result<std::string>)> done) override;
  void print_to_pdf(const std::string& label, const core::exports::PrintSettings& settings,
                    const std::filesystem::path& pdf, std::function<void(Result<bool>)> done) override;
  void close(const std::string& label) override;

  struct Window;

 private:
  std::map<std::string, std::unique_ptr<Window>> windows_;  // touched on the main thread only
};

// Runs `body` on a thread of its own while the calling thread runs the GTK
// main loop that the engine's steps need, and answers body's value once it
// has returned. GTK must have been initialised on the calling thread.
int run_beside_main_loop(const std::function<int()>& body);

}  // namespace kestrabel::desktop
