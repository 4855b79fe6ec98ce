#pragma once

#include <filesystem>

namespace kestrabel::ingest {

// The unpack guard: true when something in the file unpacks beyond what
// the reader will hold (a stream over PDF_STREAM_CAP, or the bodies of
// the objects the structure load could not read over PDF_UNPACK_BUDGET
// together).
bool pdf_unpacks_too_much(const std::filesystem::path& path);

}  // namespace kestrabel::ingest
