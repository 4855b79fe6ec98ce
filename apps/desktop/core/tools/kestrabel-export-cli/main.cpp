// kestrabel-export-cli: records operations into a workspace and runs the
// real export commands on it, one JSON line per request and per answer.
//
//   kestrabel-export-cli apply WORKSPACE
//     {"decision": ID, "command": <stored operation record>}
//     -> {"ok": <step seq>} or {"err": "<refusal>"}
//   kestrabel-export-cli export WORKSPACE [--local-data DIR]
//     {"decision", "format": "markdown"|"csv"|"pdf"|"html"|"history"|"originals",
//      "out", "generated": text or null, "limit": null or N}
//     -> {"ok": <last answer>, "rendered": <RenderedExport or null>, "events": [...]}
//        or {"err": "<exact text>", "events": [...]}
//
// Exit status: 0, 1 when any request was refused, 2 for unreadable input.
//
// "pdf" prints through the program's own report engine, so it needs a
// display (DISPLAY or WAYLAND_DISPLAY): GTK then runs on the main thread
// and the requests are answered from a thread of their own.

#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/assembly/assemble_core.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/core/export/report_pictures.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/export/report.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/records/command_read.hpp"
#include "kestrabel/store/open.hpp"
#include "report_engine.hpp"

namespace {

using namespace kestrabel;
namespace fs = std::filesystem;

// Keeps the events of one request, in order, as JSON values.
class KeptEvents final : public core::EventSink {
 public:
  // The payload is pasted in as it stands, so it must already be valid JSON; only the event's name
  // is escaped here. An event "saved" with payload {"n":1} is kept as
  // {"event":"saved","payload":{"n":1}}.
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string line = "{\"event\":";
    json::append_json_string(line, event);
    line += ",\"payload\":" + payload_json + "}";
    events_.push_back(std::move(line));
  }
  // The events since the last take, as a JSON array's text.
  std::string take() {
    // Joining and clearing happen under one hold of the lock, so an event emitted meanwhile from
    // another thread lands in the next take instead of being lost. With no events the result is
    // "[]".
    std::lock_guard<std::mutex> hold(mutex_);
    std::string text = "[";
    for (std::size_t i = 0; i < events_.size(); ++i) text += (i > 0 ? "," : "") + events_[i];
    events_.clear();
    return text + "]";
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

void print(const std::string& line) {
  // Flushed line by line: stdout into a pipe is block buffered, and a caller that waits for each
  // answer before sending the next request would otherwise hang.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string text_of(const json::Value& value) {
  json::Writer w;
  w.value(value);
  return w.take();
}

std::string error_line(const std::string& message) {
  json::Writer w;
  w.begin_object();
  w.member("err", message);
  w.end_object();
  return w.take();
}

// Gives nullptr both when the value is no object and when the key is absent, so callers need one
// check. The pointer leads into the object and is good only while that lives.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// A refused operation is answered and the loop goes on, with status 1 kept to the end. An
// unreadable line ends the run at once with 2, and operations recorded by earlier lines stay
// recorded.
int apply(core::WorkspaceState& workspace) {
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = json::parse(line);
    if (!request) return 2;
    const json::Value* decision = member(request.value(), "decision");
    const json::Value* command = member(request.value(), "command");
    if (decision == nullptr || !decision->is_string() || command == nullptr) return 2;
    // The reader takes text, so the command, already parsed as part of the request, is written out
    // again for it.
    auto read = records::read_command_json(text_of(*command));
    if (!read) {
      print(error_line(read.error().message()));
      status = 1;
      continue;
    }
    auto recorded = core::record_for_decision(workspace, decision->as_string(), std::move(read).value());
    if (!recorded) {
      print(error_line(recorded.error()));
      status = 1;
      continue;
    }
    // The step number is read back from the log after the recording. If the lock or the query
    // fails it stays 0 and the answer is still "ok", because the operation itself has been
    // recorded.
    std::int64_t seq = 0;
    if (auto held = workspace.lock()) {
      auto statement = held.value().store().prepare("SELECT MAX(seq) FROM command_log WHERE decision_id = ?1");
      if (statement && statement.value().bind_all(decision->as_string()) && statement.value().step().value_or(false)) {
        seq = statement.value().integer(0).value_or(0);
      }
    }
    print("{\"ok\":" + std::to_string(seq) + "}");
  }
  return status;
}

// The answers as the commands wrote them (JSON texts), or the refusal.
struct Outcome {
  // The answer and rendered fields hold JSON text that goes into the output line unescaped, hence
  // the "null" default for formats with no separate render step. The error is plain text and is
  // escaped when printed.
  bool ok = true;
  std::string answer;
  std::string rendered = "null";
  std::string error;
};

json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  return value ? std::move(value).value() : json::Value();
}

// The formats take three routes. Markdown, csv, pdf and originals are rendered first and then
// moved on by commit_export; history is a single command given the destination; html is composed
// and written here without a command. Each failure comes back as an Outcome, so one bad request
// doesn't stop the run.
Outcome run_export(core::Dispatcher& dispatcher, const json::Value& request) {
  auto fail_with = [](std::string message) { return Outcome{false, {}, "null", std::move(message)}; };
  const json::Value* decision = member(request, "decision");
  const json::Value* format = member(request, "format");
  const json::Value* out = member(request, "out");
  if (decision == nullptr || format == nullptr || out == nullptr || !format->is_string() || !out->is_string()) {
    return fail_with("a request needs \"decision\", \"format\" and \"out\"");
  }
  const std::string kind = format->as_string();
  // Second half of a two-step export: the temp member of the render answer and the request's "out"
  // become the arguments of commit_export. The render answer is kept in the Outcome too, so the
  // output line shows both steps.
  auto commit = [&](const std::string& rendered) -> Outcome {
    json::Value args = json::Object{{"temp", *parsed(rendered).find("temp")}, {"destination", *out}};
    auto answer = dispatcher.invoke("commit_export", std::move(args));
    if (!answer->ok) return fail_with(answer->text);
    return Outcome{true, answer->text, rendered, {}};
  };
  // Checked before rendering, so a pdf request without a printer is refused with this text and no
  // command runs.
  if (kind == "pdf" && dispatcher.states().state<core::exports::ReportPrinter>() == nullptr) {
    return fail_with("printing a pdf needs a display (DISPLAY or WAYLAND_DISPLAY)");
  }
  if (kind == "markdown" || kind == "csv" || kind == "pdf") {
    json::Value args = json::Object{{"decision", *decision}, {"format", *format}};
    // An absent "generated" is left out of the arguments, while an explicit null is passed on as
    // null.
    if (const auto* generated = member(request, "generated")) args.as_object().push_back({"generated", *generated});
    auto answer = dispatcher.invoke("render_document", std::move(args));
    if (!answer->ok) return fail_with(answer->text);
    return commit(answer->text);
  }
  if (kind == "originals") {
    json::Value args = json::Object{{"decision", *decision}};
    if (const auto* limit = member(request, "limit")) args.as_object().push_back({"limit", *limit});
    auto answer = dispatcher.invoke("render_originals", std::move(args));
    if (!answer->ok) return fail_with(answer->text);
    return commit(answer->text);
  }
  if (kind == "history") {
    json::Value args = json::Object{{"decision", *decision}, {"path", *out}};
    auto answer = dispatcher.invoke("export_history", std::move(args));
    if (!answer->ok) return fail_with(answer->text);
    return Outcome{true, answer->text, "null", {}};
  }
  if (kind == "html") {
    // The HTML a pdf run would hand to the printer.
    if (!decision->is_string()) return fail_with("\"decision\" must be text");
    // Only a string counts here; null, a number or an absent member all leave it empty.
    std::optional<std::string> generated;
    if (const auto* g = member(request, "generated"); g != nullptr && g->is_string()) generated = g->as_string();
    auto input = core::exports::gather_report_input(dispatcher.states(), decision->as_string(),
                                                    exporting::ReportFormat::pdf, generated);
    if (!input) return fail_with(input.error());
    // The input keeps a bare pointer to this codec, so it has to stay alive until compose_report
    // has returned.
    core::exports::ReportPictureCodec pictures;
    input.value().codec = &pictures;
    const auto composed = exporting::compose_report(input.value());
    std::FILE* file = std::fopen(out->as_string().c_str(), "wb");
    if (file == nullptr) return fail_with(core::exports::system_error_text(errno));
    const bool written = std::fwrite(composed.text.data(), 1, composed.text.size(), file) == composed.text.size();
    // The close is tested first so that the file is closed even after a short write. It can fail
    // by itself, since buffered bytes may reach the disk only then.
    if (std::fclose(file) != 0 || !written) return fail_with(core::exports::system_error_text(errno));
    // Written back as JSON, so the path appears quoted and escaped in the answer line.
    return Outcome{true, text_of(*out), "null", {}};
  }
  return fail_with("unknown format " + kind);
}

int export_lines(core::WorkspaceState& workspace, const fs::path& local_data, core::exports::ReportPrinter* printer) {
  // Declared before the assembled core and so destroyed after it: the core holds a pointer to this
  // sink for as long as it exists.
  KeptEvents events;
  assembly::CoreOptions options;
  options.workspace = &workspace;
  options.local_data = local_data;
  options.events = &events;
  options.printer = printer;
  auto assembled = assembly::assemble_core(options);
  core::Dispatcher& dispatcher = assembled->dispatcher();
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = json::parse(line);
    // Only a line that is not a JSON object ends the run; an object with missing members is
    // refused by run_export and the loop continues.
    if (!request || !request.value().is_object()) return 2;
    Outcome outcome = run_export(dispatcher, request.value());
    std::string answer;
    if (outcome.ok) {
      // Events raised after this take are reported with the next request's answer.
      answer = "{\"ok\":" + outcome.answer + ",\"rendered\":" + outcome.rendered + ",\"events\":" + events.take() + "}";
    } else {
      status = 1;
      answer = "{\"err\":";
      json::append_json_string(answer, outcome.error);
      answer += ",\"events\":" + events.take() + "}";
    }
    print(answer);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kestrabel-export-cli apply|export WORKSPACE [--local-data DIR]\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::optional<fs::path> local_data;
  // Options start after the workspace path. Other arguments are skipped, and the last --local-data
  // given wins.
  for (int i = 3; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--local-data" && i + 1 < argc) local_data = argv[++i];
  }
  auto opened = store::open_workspace(argv[2]);
  if (!opened) {
    std::fprintf(stderr, "kestrabel-export-cli: %s\n", opened.error().display().c_str());
    return 2;
  }
  core::WorkspaceState workspace(std::move(opened).value());
  if (mode == "apply") return apply(workspace);
  if (mode != "export") return 2;
  bool temporary = false;
  if (!local_data) {
    // mkdtemp replaces the six X's in place, so the string must be writable, and afterwards it
    // holds the folder's real name.
    std::string pattern = (fs::temp_directory_path() / "kestrabel-export-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    local_data = pattern;
    temporary = true;
  }
  int status = 0;
  // A variable that is set but empty counts as no display.
  const auto shown = [](const char* name) { return std::getenv(name) != nullptr && *std::getenv(name) != '\0'; };
  // gtk_init_check reports failure instead of ending the process, so an unreachable display falls
  // through to the run without a printer, where the other formats still work.
  if ((shown("DISPLAY") || shown("WAYLAND_DISPLAY")) && gtk_init_check(&argc, &argv)) {
    // The engine's steps run on this thread's main loop while the requests
    // are answered on another.
    desktop::WebKitReportEngine engine;
    core::exports::ReportPrinter printer = core::exports::report_printer(engine);
    status = desktop::run_beside_main_loop([&] { return export_lines(workspace, *local_data, &printer); });
  } else {
    status = export_lines(workspace, *local_data, nullptr);
  }
  // Only a folder made here is removed, and only once export_lines has returned and its core is
  // gone. A failed removal leaves the exit status unchanged.
  if (temporary) {
    std::error_code ignored;
    fs::remove_all(*local_data, ignored);
  }
  return status;
}
