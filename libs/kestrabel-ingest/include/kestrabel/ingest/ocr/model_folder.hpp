#pragma once

// Where the recognition models are looked for.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrabel::ingest {

// The resource models folder, recorded once by the program's set-up (a
// second setting is ignored) and only read afterwards.
void set_resource_models_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> resource_models_folder();

// The recognition models' folder; the first rule that applies wins:
// KESTRABEL_MODELS when set and not empty; the recorded resource models
// folder; "models" beside the program when it is a folder; "../Resources/
// models" beside the program when it is a folder; "models".
struct ModelSearch {
  std::optional<std::string> models_variable;
  std::optional<std::filesystem::path> recorded;
  std::optional<std::filesystem::path> executable;
  std::function<bool(const std::filesystem::path&)> is_folder;
};
std::filesystem::path model_folder(const ModelSearch& search);
// The search of this process: its environment, its record and its own file.
std::filesystem::path model_folder();

}  // namespace kestrabel::ingest
