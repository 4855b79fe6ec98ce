// kestrabel-invoke: the real core without a window, for developers and
// tests. See README.md beside this file.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "installation.hpp"
#include "kestrabel/assembly/assemble_core.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/export/report_printer.hpp"
#include "kestrabel/core/invoke_session.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/records/command_read.hpp"
#include "kestrabel/store/open.hpp"
#include "report_engine.hpp"
#include "serve.hpp"

namespace {

using namespace kestrabel;

// A long answer goes into a pipe by its pages (vmsplice) rather than copied
// into pages of the pipe's own, which is most of what writing it costs.
// Only a text whose memory the allocator gives back to the system when it
// is freed is lent so (glibc maps every block of 32 MiB or more on its own,
// mallopt(3)), so that no page a reader may still hold is ever written
// again. Into anything but a pipe, or after a failure, the rest is written
// as ever.
constexpr std::size_t kLentToPipe = std::size_t{32} << 20;

void write_text(std::string_view text) {
  std::size_t sent = 0;
  if (text.size() >= kLentToPipe) {
    std::fflush(stdout);
    while (sent < text.size()) {
      iovec piece{const_cast<char*>(text.data() + sent), text.size() - sent};
      const ssize_t n = ::vmsplice(STDOUT_FILENO, &piece, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  std::fwrite(text.data() + sent, 1, text.size() - sent, stdout);
}

int usage() {
  std::fputs("usage: kestrabel-invoke --data DIR [--mdns] [--serve [--assets DIR] [--print] | --record DECISION]\n",
             stderr);
  return 2;
}

// --record: each line is one stored operation, recorded as one undoable
// step of `decision` and answered {"ok":null} or {"err":"<text>"}.
int record_lines(core::WorkspaceState& workspace, const std::string& decision) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    core::Answer answer = core::Answer::null();
    auto command = records::read_command_json(line);
    if (!command) {
      answer = core::Answer::error(command.error().message());
    } else if (auto recorded = core::record_for_decision(workspace, decision, std::move(command).value());
               !recorded) {
      answer = core::Answer::error(std::move(recorded).error());
    }
    const std::string out = core::answer_line(answer);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> assets;
  std::optional<std::string> record;
  bool serve = false;
  bool print = false;
  bool mdns = false;  // discovery and advertising on this machine's network
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "--assets" && i + 1 < argc) {
      assets = argv[++i];
    } else if (arg == "--record" && i + 1 < argc) {
      record = argv[++i];
    } else if (arg == "--serve") {
      serve = true;
    } else if (arg == "--print") {
      print = true;
    } else if (arg == "--mdns") {
      mdns = true;
    } else {
      return usage();
    }
  }
  if (!data || ((assets || print) && !serve) || (record && serve)) return usage();

  std::error_code error;
  std::filesystem::create_directories(*data, error);
  if (error) {
    std::fprintf(stderr, "kestrabel-invoke: cannot make %s: %s\n", data->c_str(), error.message().c_str());
    return 1;
  }
  auto opened = store::open_workspace((*data / "workspace.kesta").string());
  if (!opened) {
    std::fprintf(stderr, "Kestrabel cannot open your workspace: %s\n", opened.error().display().c_str());
    return 1;
  }
  core::WorkspaceState workspace(std::move(opened).value(), *data / "seats.json");
  if (record) return record_lines(workspace, *record);

  auto installation = invoke::load_installation(*data);
  invoke::NamingLauncher launcher;
  assembly::CoreOptions options;
  options.workspace = &workspace;
  options.application_data = *data;  // page pictures go to DIR/pictures
  options.local_data = *data;
  options.named = installation->named.get();
  options.updates = installation->updates.get();
  options.files = &installation->files;
  options.launcher = &launcher;
  options.browser = &launcher;
  if (mdns) options.responder = network::mdns::start_socket_responder;  // announce and browse on this network

  if (serve && print) {
    // pdf exports print through the program's report engine, whose steps
    // need GTK's main loop on this thread; the server runs beside it.
    if (!gtk_init_check(&argc, &argv)) {
      std::fputs("kestrabel-invoke: --print needs a display (DISPLAY or WAYLAND_DISPLAY)\n", stderr);
      return 1;
    }
    desktop::WebKitReportEngine engine;
    core::exports::ReportPrinter printer = core::exports::report_printer(engine);
    options.printer = &printer;
    return desktop::run_beside_main_loop([&] { return invoke::serve(options, *data, assets); });
  }
  if (serve) return invoke::serve(options, *data, assets);

  std::mutex out;
  auto write_line = [&out](const std::string& line) {
    std::lock_guard<std::mutex> hold(out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  core::LineEvents events(write_line);
  options.events = &events;
  auto assembled = assembly::assemble_core(options);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const core::Answer answer = core::run_request(assembled->dispatcher(), line);
    if (!answer.ok) {
      write_line(core::answer_line(answer));
      continue;
    }
    // answer_line's form, written around the answer rather than copied
    // with it: a pair's answer holds its pictures.
    std::lock_guard<std::mutex> hold(out);
    std::fputs("{\"ok\":", stdout);
    write_text(answer.text);
    std::fputs("}\n", stdout);
    std::fflush(stdout);
  }
  return 0;
}
