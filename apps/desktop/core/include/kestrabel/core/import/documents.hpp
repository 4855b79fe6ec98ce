#pragma once

// Documents read for candidates become source blocks: plain paragraphs with
// ids derived from the decision, the document and the text; recognised text
// read against candidates, with the page, region and page picture its
// provenance points to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/records/imported.hpp"
#include "kestrabel/records/interpreted.hpp"
#include "kestrabel/records/source_block.hpp"

namespace kestrabel::core::importing {

// The text of one file read for a candidate. `reading` is kept only for
// pictures whose recognised text the import uses.
struct CandidateDocument {
  std::string document;
  std::string text;
  std::optional<ingest::DocumentText> reading;
};

// A candidate-to-be of a reading: the name looked for and the paragraph
// labels ("B001", ...) it claims.
struct ParagraphTarget {
  std::string title;
  std::vector<std::string> paragraphs;
  std::string text;
  std::vector<records::Extracted> facts;
};

struct ReadBlock {
  records::SourceBlock block;
  std::vector<std::size_t> targets;  // ascending
};

inline constexpr std::size_t CONTEXT_BYTES = 240;

std::vector<ReadBlock> interpret_paragraphs(std::string_view document, std::string_view decision,
                                            const ingest::DocumentText& reading,
                                            const std::vector<ParagraphTarget>& targets,
                                            const std::optional<std::filesystem::path>& pictures);

// One reading per document that yields a block, in document order.
std::vector<records::ImportedReading> blocks_of_documents(const std::vector<CandidateDocument>& documents,
                                                          std::string_view candidate, std::string_view decision,
                                                          const std::optional<std::filesystem::path>& pictures);

std::optional<records::ImportedReading> interpret_document_text(
    std::string_view document, const ingest::DocumentText& reading, std::string_view candidate,
    std::string_view decision, const std::optional<std::filesystem::path>& pictures);

// Keeps a page picture under "{sha256}.{extension}" in `folder`, written once
// and never half-written; the stored path as text, or none.
std::optional<std::string> store_page_picture(const std::filesystem::path& folder,
                                              const ingest::DocumentImage& picture);

}  // namespace kestrabel::core::importing
