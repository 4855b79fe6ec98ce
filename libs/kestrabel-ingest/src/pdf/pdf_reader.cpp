#include "kestrabel/ingest/pdf/pdf.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/ingest/pdf/pdf_text.hpp"
#include "pdf/pdf_guard.hpp"
#include "pdf/pdf_objects.hpp"

namespace kestrabel::ingest {

namespace {

constexpr std::size_t kThinText = 20;

std::string over_size_sentence() {
  return "something inside this PDF unpacks to more than " + std::to_string(PDF_STREAM_CAP / 1048576) +
         " MB, which is more than this will hold in memory at once, so nothing has been taken from it. A "
         "file gets that way from being generated rather than saved by hand; opening it in a viewer and "
         "printing it to a new PDF usually settles it.";
}

// The recogniser is asked for only when the text is thin, so that reading a
// PDF that carries its own text never looks for the models.
DocumentText read_pdf_with(const std::filesystem::path& path,
                           const std::function<const Recogniser&()>& recogniser) {
  if (pdf_unpacks_too_much(path)) return unreadable_document(over_size_sentence());
  // The uncapped load the text extractor works on must succeed (decrypting
  // with the empty password) before any page is read.
  std::vector<pdf::PageTreeLeaf> leaves;
  {
    auto opened = pdf::load_uncapped(path);
    if (!opened) return unreadable_document("this PDF could not be read: " + opened.error());
    leaves = pdf::page_tree_leaves(**opened);
  }

  std::vector<PdfPageText> pages = pdf_pages(path);
  std::vector<std::string> page_texts;
  std::vector<QPDFObjGen> objects;
  for (auto& page : pages) {
    page_texts.push_back(std::move(page.text));
    objects.emplace_back(page.object, page.generation);
  }
  if (auto line_pages = pdf_line_pages(path); line_pages && line_pages->size() == page_texts.size()) {
    page_texts = mark_headings(std::move(page_texts), *line_pages);
  }

  // A page left out of the tree keeps its place: the text holds (page - 1)
  // form feeds before each page, so that page numbers and page starts agree.
  const auto places = pdf::page_places(leaves, objects);
  DocumentText document;
  std::uint32_t place = 1;
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    for (; place < places[i]; ++place) document.text += '\f';
    RecognisedRegion region;
    region.start = document.text.size();
    document.text += tidy_lines(page_texts[i]);
    region.end = document.text.size();
    region.page = places[i];
    document.regions.push_back(region);
  }

  if (count_words(document.text) < kThinText) recognise_pdf_pages(path, document, recogniser());
  document.images = collect_pdf_images(path, document.text);
  if (auto left_out = pdf::unusable_pages_sentence(leaves)) {
    document.note = document.note ? *left_out + " " + *document.note : *left_out;
  }
  return document;
}

}  // namespace

DocumentText read_pdf(const std::filesystem::path& path) { return read_pdf_with(path, shared_recogniser); }

DocumentText read_pdf(const std::filesystem::path& path, const Recogniser& recogniser) {
  return read_pdf_with(path, [&]() -> const Recogniser& { return recogniser; });
}

}  // namespace kestrabel::ingest
