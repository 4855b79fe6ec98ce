/*
 * Decides which folder the recognition models are loaded from. A folder can be recorded once per
 * process; the search then weighs an environment variable, that record and places near the
 * program, in this order. The search takes its inputs and its folder test through ModelSearch, and
 * the overload without arguments fills them from the running process.
 */
#include "kestrabel/ingest/ocr/model_folder.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace kestrabel::ingest {

namespace fs = std::filesystem;

namespace {

// Set once, before the first document is read; read without a lock
// afterwards.
struct ModelsRecord {
  std::once_flag once;
  std::optional<fs::path> value;
};

ModelsRecord& models_record() {
  static ModelsRecord record;
  return record;
}

}  // namespace

void set_resource_models_folder(fs::path folder) {
  ModelsRecord& record = models_record();
  // The first call wins; later folders are ignored.
  std::call_once(record.once, [&] { record.value = std::move(folder); });
}

std::optional<fs::path> resource_models_folder() { return models_record().value; }

fs::path model_folder(const ModelSearch& search) {
  // Neither this folder nor the recorded one is tested for existence; an empty variable counts as
  // unset.
  if (search.models_variable && !search.models_variable->empty()) return fs::path(*search.models_variable);
  if (search.recorded) return *search.recorded;
  if (search.executable && search.executable->has_parent_path()) {
    const fs::path program_folder = search.executable->parent_path();
    if (const fs::path beside = program_folder / "models"; search.is_folder(beside)) return beside;
    // The root folder is its own parent, so the search stops there. For /opt/app/bin/tool the
    // candidates are /opt/app/bin/models and /opt/app/Resources/models.
    if (program_folder.has_parent_path() && program_folder.parent_path() != program_folder) {
      if (const fs::path resources = program_folder.parent_path() / "Resources" / "models";
          search.is_folder(resources)) {
        return resources;
      }
    }
  }
  return fs::path("models");
}

fs::path model_folder() {
  std::optional<std::string> variable;
  if (const char* value = std::getenv("KESTRABEL_MODELS")) variable = value;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return model_folder(ModelSearch{
      std::move(variable),
      resource_models_folder(),
      ec ? std::nullopt : std::optional<fs::path>(std::move(exe)),
      [](const fs::path& p) {
        std::error_code status_error;
        return fs::is_directory(p, status_error);
      },
  });
}

}  // namespace kestrabel::ingest
