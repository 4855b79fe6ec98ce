// How long the report engine takes over an HTML report, run on demand (never
// a test): for each file, the load until the engine says it finished, a
// script that forces the screen layout, and the print to PDF, in seconds.
// Comparing a report with variants of it (a section left out, a style
// changed) shows what costs the layout.
//
//   xvfb-run -a kestrabel-report-layout-bench OUT_DIR REPORT.html...

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "report_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrabel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One report through the engine: load, layout, print; each step waited on.
bool measure(desktop::WebKitReportEngine& engine, const fs::path& html, const fs::path& pdf) {
  const std::string label = "bench-" + html.filename().string();
  auto address = engine.address_of(fs::absolute(html));
  if (!address) return false;
  std::promise<void> loaded;
  auto load_done = loaded.get_future();
  auto once = std::make_shared<std::once_flag>();
  core::exports::ReportWindow window;
  window.label = label;
  window.address = *address;
  window.load_finished = [&loaded, once] { std::call_once(*once, [&loaded] { loaded.set_value(); }); };
  auto start = Clock::now();
  if (!engine.create_window(window)) return false;
  load_done.wait();
  const double load = seconds_since(start);

  std::promise<std::string> laid;
  auto laid_out = laid.get_future();
  start = Clock::now();
  (void)engine.post([&] {
    engine.run_script(label, "String(document.documentElement.getBoundingClientRect().height)",
                      [&laid](Result<std::string> value) { laid.set_value(value ? value.value() : "error"); });
  });
  const std::string height = laid_out.get();
  const double layout = seconds_since(start);

  std::promise<bool> printed;
  auto print_done = printed.get_future();
  start = Clock::now();
  (void)engine.post([&] {
    engine.print_to_pdf(label, core::exports::PrintSettings{}, pdf,
                        [&printed](Result<bool> finished) { printed.set_value(finished && finished.value()); });
  });
  const bool ok = print_done.get();
  const double print = seconds_since(start);
  engine.close(label);
  std::printf("%-40s load %7.2f s  layout %7.2f s  print %7.2f s  height %s px%s\n", html.filename().c_str(), load,
              layout, print, height.c_str(), ok ? "" : "  (print failed)");
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage (on a display): kestrabel-report-layout-bench OUT_DIR REPORT.html...\n");
    return 2;
  }
  const fs::path out = argv[1];
  desktop::WebKitReportEngine engine;
  return desktop::run_beside_main_loop([&] {
    int status = 0;
    for (int i = 2; i < argc; ++i) {
      const fs::path html = argv[i];
      if (!measure(engine, html, out / (html.stem().string() + ".pdf"))) status = 1;
    }
    return status;
  });
}
