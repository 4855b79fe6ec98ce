// Fuzz target: the first byte picks a window command from the dispatcher's
// table (or, when the input starts with a command's name and a line feed,
// that command: the seeds are written so); the rest is read as its JSON
// arguments and the command runs against
// a workspace in a temporary folder that holds one decision with three
// candidates. In the arguments "$D" stands for that decision's id and "$A",
// "$B", "$C" for its candidates' ids, so that inputs reach past the id
// checks. Must never crash; an answer is JSON, a refusal a sentence of
// UTF-8 text.
//
// Commands that take a path of the machine's file system (imports, folder
// checks, exports to a destination, opening files) are left out: their
// argument reading is the same as every other command's, and fuzzing them
// would read and write files anywhere on the machine.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/import/commands.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/store/open.hpp"

using namespace kestrabel;

namespace {

constexpr std::string_view kLeftOut[] = {
    "commit_export",        "discard_export",         "render_document",   "render_originals",
    "import_structured_file", "inspect_structured_file", "ingest_folder",   "inspect_folder",
    "read_list_file",       "source_is_folder",       "folder_of_file_is_readable", "remember_folder",
    "open_externally",      "open_document_externally", "media_analysis",
    // They reach out to a host at the address given, or open files.
    "offered_at",           "join_host",              "open_joined_material",
};

class QuietLauncher final : public core::Launcher {
 public:
  Result<void> open_path(const std::string&) override { return ok_result; }
};

class DroppedEvents final : public core::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// One workspace file with its dispatcher; replaced now and then so that the
// file stays small.
struct Session {
  std::filesystem::path folder;
  std::unique_ptr<core::WorkspaceState> workspace;
  QuietLauncher launcher;
  DroppedEvents events;
  core::joining::JoinedState joined;
  core::importing::ApplicationDataFolder data;
  std::unique_ptr<core::Dispatcher> dispatcher;
  std::string decision;
  std::vector<std::string> candidates;

  explicit Session(const std::filesystem::path& where) : folder(where), data{where} {
    std::filesystem::remove_all(folder / "workspace.kesta");
    auto opened = store::open_workspace((folder / "workspace.kesta").string());
    if (!opened) std::abort();
    workspace = std::make_unique<core::WorkspaceState>(std::move(opened).value(), folder / "seats.json");
    dispatcher = std::make_unique<core::Dispatcher>(core::AppStates{workspace.get(), &launcher, &events, folder});
    dispatcher->states().manage(joined);
    dispatcher->states().manage(data);
    core::add_decision_commands(*dispatcher);
    auto created = must("create_decision", R"({"name":"Desks"})");
    decision = created.find("id")->as_string();
    for (const char* title : {"Oak", "Pine", "Teak"}) {
      auto view = must("add_candidate", R"({"decision":")" + decision + R"(","title":")" + title + R"("})");
      candidates.push_back(view.find("candidates")->as_array().back().find("id")->as_string());
    }
  }
  ~Session() { dispatcher.reset(); }

  json::Value must(std::string_view name, const std::string& args) {
    auto answer = dispatcher->invoke(name, *json::parse(args));
    if (!answer || !answer->ok) std::abort();
    return *json::parse(answer->text);
  }
};

std::unique_ptr<Session>& session() {
  static std::unique_ptr<Session> current;
  return current;
}

// The temporary folder, removed with the session when the program ends.
const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrabel-fuzz-args-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      session().reset();
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return path;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& row : core::decision_commands()) {
    if (std::find(std::begin(kLeftOut), std::end(kLeftOut), row.name) == std::end(kLeftOut)) {
      names.push_back(row.name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string_view> names = command_names();
  static std::size_t runs = 0;
  if (size == 0) return 0;
  auto& current = session();
  if (!current || ++runs % 256 == 0) {
    current.reset();
    current = std::make_unique<Session>(folder());
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view name = names[data[0] % names.size()];
  std::string args(input.substr(1));
  if (const std::size_t line = input.find('\n'); line != std::string_view::npos) {
    auto named = std::find(names.begin(), names.end(), input.substr(0, line));
    if (named != names.end()) {
      name = *named;
      args = input.substr(line + 1);
    }
  }
  replace_all(args, "$D", current->decision);
  replace_all(args, "$A", current->candidates[0]);
  replace_all(args, "$B", current->candidates[1]);
  replace_all(args, "$C", current->candidates[2]);
  auto value = json::parse(args);
  if (!value) return 0;
  auto answer = current->dispatcher->invoke(name, std::move(value).value());
  if (!answer) std::abort();
  if (answer->ok) {
    if (!json::parse(answer->text).ok()) std::abort();
  } else if (answer->text.empty() || !is_valid_utf8(answer->text)) {
    std::abort();
  }
  return 0;
}
