/*
 * Finds the program's folders from the XDG variables, the home folder and the program's own
 * location. application_data and local_data go through base, while resources goes from executable
 * to program_folders. The local data folder is also kept in a process-wide record, set once and
 * then read by local_data_folder.
 */
#include "kestrabel/shell/folders.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace kestrabel::shell {

namespace fs = std::filesystem;

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  // The name is copied because a string_view need not end in NUL, which getenv requires.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
  auto it = values_.find(std::string(name));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

XdgFolders::XdgFolders(const Environment& environment) : environment_(environment) {}

Result<fs::path> XdgFolders::base(std::string_view variable, std::string_view fallback) const {
  // An empty or relative value counts as unset: XDG_DATA_HOME="data" falls through to .local/share
  // under HOME.
  if (auto value = environment_.get(variable); value && !value->empty() && fs::path(*value).is_absolute()) {
    return fs::path(*value);
  }
  auto home = environment_.get("HOME");
  if (!home || home->empty() || !fs::path(*home).is_absolute()) return fail("no home folder is set");
  return fs::path(*home) / fs::path(fallback);
}

Result<fs::path> XdgFolders::application_data() const {
  KESTRABEL_TRY(fs::path base_folder, base("XDG_DATA_HOME", ".local/share"));
  return base_folder / kIdentifier;
}

Result<fs::path> XdgFolders::local_data() const {
  KESTRABEL_TRY(fs::path base_folder, base("XDG_STATE_HOME", ".local/state"));
  return base_folder / kIdentifier;
}

Result<fs::path> XdgFolders::executable() const {
  std::error_code ec;
  // On Linux this link names the running program's file, however it was started.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("the program's own file is unknown: " + ec.message());
  return exe;
}

Result<fs::path> XdgFolders::resources() const {
  KESTRABEL_TRY(fs::path exe, executable());
  if (!exe.has_parent_path()) return fail("the program's folder is unknown");
  return program_folders(exe).resources;
}

// For "/usr/bin/app", own is "/usr/bin" and prefix is "/usr", so each installed folder is looked
// for under "/usr". Outside a "bin" folder, or when the installed folder does not exist, the
// program's own folder is used. Libraries and resources are tested separately, so one can be found
// without the other.
ProgramFolders program_folders(const fs::path& executable, const std::function<bool(const fs::path&)>& is_folder) {
  const fs::path own = executable.parent_path();
  const fs::path prefix = own.parent_path();
  const auto installed = [&](std::string_view below) {
    if (own.filename() != "bin") return own;
    const fs::path folder = prefix / below;
    return is_folder(folder) ? folder : own;
  };
  return ProgramFolders{installed(kInstalledLibraries), installed(kInstalledResources)};
}

ProgramFolders program_folders(const fs::path& executable) {
  return program_folders(executable, [](const fs::path& p) {
    // With an error code the test does not throw; a folder that cannot be examined counts as
    // absent.
    std::error_code ec;
    return fs::is_directory(p, ec);
  });
}

namespace {
Result<fs::path> answer(const std::optional<fs::path>& p) {
  if (!p) return fail("no such folder");
  return *p;
}
}  // namespace

Result<fs::path> FakeFolders::application_data() const { return answer(application_data_folder); }
Result<fs::path> FakeFolders::local_data() const { return answer(local_data_folder); }
Result<fs::path> FakeFolders::resources() const { return answer(resource_folder); }
Result<fs::path> FakeFolders::executable() const { return answer(executable_file); }

namespace {

// Set once, before the first command runs; read without a lock afterwards.
struct SetOnce {
  std::once_flag once;
  std::optional<fs::path> value;
  void set(fs::path p) {
    // Later calls leave the first value in place.
    std::call_once(once, [&] { value = std::move(p); });
  }
};

// Built at first use, so it does not depend on the order in which other globals are set up.
SetOnce& local_record() {
  static SetOnce record;
  return record;
}

}  // namespace

void set_local_data_folder(fs::path folder) { local_record().set(std::move(folder)); }
// Empty until set_local_data_folder has run, so the setting must come before the first reader.
std::optional<fs::path> local_data_folder() { return local_record().value; }

}  // namespace kestrabel::shell
