/*
 * Gives the PDF entry points fixed results: both forms of read_pdf end in an exception, while
 * recognise_pdf_pages leaves the document untouched and collect_pdf_images returns an empty list.
 */
#include "kestrabel/ingest/pdf.hpp"

#include <stdexcept>

namespace kestrabel::ingest {

DocumentText read_pdf(const std::filesystem::path& path) { return read_pdf(path, shared_recogniser()); }
DocumentText read_pdf(const std::filesystem::path&, const Recogniser&) {
  throw std::runtime_error("PDF reading is not built yet");
}
void recognise_pdf_pages(const std::filesystem::path&, DocumentText&, const Recogniser&) {}
std::vector<DocumentImage> collect_pdf_images(const std::filesystem::path&, const std::string&) { return {}; }

}  // namespace kestrabel::ingest
