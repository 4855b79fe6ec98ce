#pragma once

// The per-user folders, mapped to the XDG base directories:
//   application data ("roaming"): $XDG_DATA_HOME/com.kestrabel.desktop
//       (default ~/.local/share/com.kestrabel.desktop): workspace.kesta,
//       instance.json, updates.json, seats.json;
//   local data: $XDG_STATE_HOME/com.kestrabel.desktop
//       (default ~/.local/state/com.kestrabel.desktop): exports, previews
//       and the window's own storage;
//   resources: share/kestrabel under the prefix of an installed program,
//       else the folder of the running program (program_folders below).
// A relative XDG value is ignored, as the base directory rules say.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::shell {

inline constexpr std::string_view kIdentifier = "com.kestrabel.desktop";
inline constexpr std::string_view kProductName = "Kestrabel";

// The process's environment variables.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value, or nothing when the variable is unset.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

class FakeEnvironment final : public Environment {
 public:
  explicit FakeEnvironment(std::map<std::string, std::string> values = {}) : values_(std::move(values)) {}
  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string> values_;
};

// Where the program's own files lie, found from its file. Installed under a
// prefix it runs from PREFIX/bin, with its private libraries (ONNX Runtime,
// the GStreamer element in gstreamer/) in PREFIX/lib/kestrabel and its
// resources (models/) in PREFIX/share/kestrabel. A program outside a bin
// folder, as in the build tree, or one whose folder of the two is missing,
// has that folder beside itself.
inline constexpr std::string_view kInstalledLibraries = "lib/kestrabel";
inline constexpr std::string_view kInstalledResources = "share/kestrabel";
struct ProgramFolders {
  std::filesystem::path libraries;
  std::filesystem::path resources;
};
ProgramFolders program_folders(const std::filesystem::path& executable,
                               const std::function<bool(const std::filesystem::path&)>& is_folder);
// The same, asking the file system which folders exist.
ProgramFolders program_folders(const std::filesystem::path& executable);

class Folders {
 public:
  virtual ~Folders() = default;
  virtual Result<std::filesystem::path> application_data() const = 0;
  virtual Result<std::filesystem::path> local_data() const = 0;
  virtual Result<std::filesystem::path> resources() const = 0;
  // The running program's file.
  virtual Result<std::filesystem::path> executable() const = 0;
};

// The XDG mapping above, over an environment.
class XdgFolders final : public Folders {
 public:
  explicit XdgFolders(const Environment& environment);
  Result<std::filesystem::path> application_data() const override;
  Result<std::filesystem::path> local_data() const override;
  Result<std::filesystem::path> resources() const override;
  Result<std::filesystem::path> executable() const override;

 private:
  Result<std::filesystem::path> base(std::string_view variable, std::string_view fallback) const;
  const Environment& environment_;
};

// Fixed answers; a missing folder fails with "no such folder".
class FakeFolders final : public Folders {
 public:
  std::optional<std::filesystem::path> application_data_folder;
  std::optional<std::filesystem::path> local_data_folder;
  std::optional<std::filesystem::path> resource_folder;
  std::optional<std::filesystem::path> executable_file;

  Result<std::filesystem::path> application_data() const override;
  Result<std::filesystem::path> local_data() const override;
  Result<std::filesystem::path> resources() const override;
  Result<std::filesystem::path> executable() const override;
};

// A process-wide record set once by set-up (a second setting is ignored)
// and only read afterwards. The recognition models' folder is recorded in
// kestrabel-ingest (model_folder.hpp).
void set_local_data_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> local_data_folder();

}  // namespace kestrabel::shell
