// The WebKitGTK report engine under a virtual display: a real print to PDF.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "report_engine.hpp"

namespace kestrabel::desktop {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, not an error, so a missing PDF fails the
// header check below instead of throwing.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The shell's exit status is 0 only when it finds the name. Callers skip their check when a tool
// is absent, so the test also runs without it.
bool tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

TEST(ReportEngine, PrintsTheReportToAPdfAndCleansUp) {
  WebKitReportEngine engine;
  core::AppStates states{};
  // The process id keeps parallel runs from writing to the same file.
  const fs::path pdf = fs::temp_directory_path() / ("kestrabel-engine-test-" + std::to_string(::getpid()) + ".pdf");
  const std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Q3 laptops</title></head>"
      "<body style=\"background:#eef\"><h1>Q3 laptops</h1><p>Decision summary</p>"
      "<img src=\"data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==\"></body></html>";
  // The main loop owns the main context throughout, as gtk_main does, so
  // every posted step runs on this thread.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Result<void> printed = ok_result;
  // Printing runs on a second thread because this one must stay free to run the loop.
  std::thread task([&] {
    printed = core::exports::print_report_to_pdf(states, engine, html, pdf);
    // The quit is itself a source of the loop, so it can't fire before g_main_loop_run starts,
    // however soon printing ends. A direct quit that early would be lost.
    g_timeout_add(100, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
  });
  g_main_loop_run(loop);
  // Joining first makes the worker's write to printed visible here.
  task.join();
  g_main_loop_unref(loop);
  ASSERT_TRUE(printed.ok()) << printed.error();
  // rfind from position 0 can match only at the start: 0 for a PDF header, npos otherwise.
  EXPECT_EQ(slurp(pdf).rfind("%PDF", 0), 0u);
  if (tool("qpdf")) {
    EXPECT_EQ(std::system(("qpdf --check '" + pdf.string() + "' >/dev/null 2>&1").c_str()), 0);
  }
  if (tool("pdfinfo")) {
    const fs::path info = pdf.string() + ".info";
    ASSERT_EQ(std::system(("pdfinfo '" + pdf.string() + "' > '" + info.string() + "'").c_str()), 0);
    const std::string text = slurp(info);
    fs::remove(info);
    const auto at = text.find("Page size:");
    ASSERT_NE(at, std::string::npos) << text;
    double width = 0, height = 0;
    // A space in the format matches any run of blanks, so pdfinfo's column padding doesn't matter.
    ASSERT_EQ(std::sscanf(text.c_str() + at, "Page size: %lf x %lf", &width, &height), 2) << text;
    // A4 in points: 210 mm / 25.4 * 72 is about 595, and 297 mm gives about 842.
    EXPECT_NEAR(width, 595.0, 2.0);
    EXPECT_NEAR(height, 842.0, 2.0);
  }
  if (tool("pdftotext")) {
    const fs::path text = pdf.string() + ".txt";
    ASSERT_EQ(std::system(("pdftotext '" + pdf.string() + "' '" + text.string() + "'").c_str()), 0);
    EXPECT_NE(slurp(text).find("Decision summary"), std::string::npos);
    fs::remove(text);
  }
  const std::string prefix = "kestrabel-report-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    // Only names carrying this process's id count, so leftovers of other runs can't fail the test.
    EXPECT_NE(entry.path().filename().string().rfind(prefix, 0), 0u) << entry.path();
  }
  fs::remove(pdf);
}

TEST(ReportEngine, AddressesAbsolutePathsAsFileUrls) {
  WebKitReportEngine engine;
  EXPECT_EQ(engine.address_of("/tmp/a b.html"), std::optional<std::string>("file:///tmp/a%20b.html"));
  EXPECT_EQ(engine.address_of("relative.html"), std::nullopt);
}

}  // namespace
}  // namespace kestrabel::desktop
