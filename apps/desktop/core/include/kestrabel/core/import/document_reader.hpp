#pragma once

// What reads a document's text for an import or a proposal.

#include <filesystem>
#include <functional>

#include "kestrabel/ingest/document_text.hpp"

namespace kestrabel::core::importing {

// Reads a file into text. The real one is ingest::read_document; tests give
// their own recognised text.
using DocumentReader = std::function<ingest::DocumentText(const std::filesystem::path&)>;

}  // namespace kestrabel::core::importing
