#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"

namespace kestrabel::ingest {

inline constexpr std::uint64_t PDF_STREAM_CAP = 134217728;    // 128 MiB
inline constexpr std::uint64_t PDF_UNPACK_BUDGET = 536870912;  // 512 MiB

// A PDF's pages as text, one region per page, its pictures and, when the
// text is thin, the text recognised on its page pictures. Never fails: a
// refusal is an empty result with a note.
DocumentText read_pdf(const std::filesystem::path& path);
DocumentText read_pdf(const std::filesystem::path& path, const Recogniser& recogniser);

// The recognition stage for a PDF whose text is thin: replaces text and
// regions page by page and sets the note.
void recognise_pdf_pages(const std::filesystem::path& path, DocumentText& document,
                         const Recogniser& recogniser);

// The pictures stored as whole picture files on each page.
std::vector<DocumentImage> collect_pdf_images(const std::filesystem::path& path,
                                              const std::string& text);

}  // namespace kestrabel::ingest
