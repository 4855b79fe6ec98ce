#pragma once

// The import commands of the window, and the states they take.

#include <filesystem>
#include <functional>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/import/document_reader.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"

namespace kestrabel::core::importing {

// The application data folder (the one holding workspace.kesta), registered
// with AppStates::manage; page pictures are kept in its "pictures" folder.
struct ApplicationDataFolder {
  std::filesystem::path path;
};

// A reader to use instead of ingest::read_document, registered by tests,
// with the recogniser it stands for (the process's own when empty).
struct DocumentReading {
  DocumentReader read;
  std::function<const ingest::Recogniser&()> recogniser;
};

struct ImportEnv;

// The environment of the import commands from the registered states
// (folder_import.hpp).
ImportEnv import_env(AppStates& states);

std::vector<CommandRow> import_rows();

}  // namespace kestrabel::core::importing
