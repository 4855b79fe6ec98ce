/*
 * Turns a document's text into source blocks, one per paragraph, each with an id, a line range and
 * a provenance saying where it stood. For a document with a reading, interpret_paragraphs matches
 * paragraphs to targets, quotes the text with its surroundings and takes page, confidence and box
 * from the reading's regions. interpret_document_text runs it with one target and places the
 * blocks with one candidate. blocks_of_documents goes that way when there is a reading and
 * otherwise builds plain blocks without page facts. Page pictures are stored in a folder under the
 * digest of their bytes.
 */
#include "kestrabel/core/import/documents.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include <sys/stat.h>

#include <cerrno>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/safe_write.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/ingest/text/mentioned_names.hpp"
#include "kestrabel/ingest/text/paragraphs.hpp"
#include "kestrabel/records/block_id.hpp"

namespace kestrabel::core::importing {

namespace fs = std::filesystem;

namespace {

// In UTF-8 the bytes after a character's first have the form 10xxxxxx, that is 0x80 to 0xBF.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
// The end of the text counts as a boundary, which is what stops the clipping loops at the latest.
bool on_boundary(std::string_view text, std::size_t at) { return at >= text.size() || !continuation(text[at]); }

std::string clipped_before(std::string text) {
  if (text.size() <= CONTEXT_BYTES) return text;
  // The cut moves forward to the next whole character, so the kept tail can be shorter than
  // CONTEXT_BYTES: a cut on the second byte of a three-byte character drops two more bytes.
  std::size_t from = text.size() - CONTEXT_BYTES;
  while (!on_boundary(text, from)) ++from;
  return "\u2026" + text.substr(from);
}

std::string clipped_after(std::string text) {
  if (text.size() <= CONTEXT_BYTES) return text;
  // Moving forward lengthens the kept part here: a character the limit falls inside is kept whole,
  // so the text can pass CONTEXT_BYTES even before the ellipsis is added.
  std::size_t to = CONTEXT_BYTES;
  while (!on_boundary(text, to)) ++to;
  return text.substr(0, to) + "\u2026";
}

// The quote's offset and length inside the span, or none.
std::optional<std::pair<std::size_t, std::size_t>> find_quote(std::string_view span, std::string_view paragraph) {
  if (paragraph.empty()) return std::nullopt;
  if (std::size_t at = span.find(paragraph); at != std::string_view::npos) return std::pair{at, paragraph.size()};
  std::string lower_span = ingest::lower_unicode(span);
  // Offsets found in the lowered text are applied to the original, which can't hold once
  // lower-casing has changed the byte length.
  if (lower_span.size() != span.size()) return std::nullopt;
  std::string lower_paragraph = ingest::lower_unicode(paragraph);
  std::size_t at = lower_span.find(lower_paragraph);
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = at + lower_paragraph.size();
  // Equal total length does not prove that each character kept its place, since one may have grown
  // while another shrank. Both ends must at least fall between characters of the original.
  if (!on_boundary(span, at) || !on_boundary(span, end)) return std::nullopt;
  return std::pair{at, lower_paragraph.size()};
}

struct RegionFacts {
  std::optional<std::uint64_t> page;
  std::optional<float> confidence;
  std::optional<std::array<float, 4>> box;
  std::optional<std::array<float, 2>> size;
};

// Collects what the regions overlapping the byte range say. The first overlapping region fixes the
// page and those on other pages are passed over; from the rest come the lowest confidence, the box
// around all rectangles and the first size given.
RegionFacts region_facts(const ingest::DocumentText& reading, std::size_t start, std::size_t end) {
  RegionFacts facts;
  // Empty ranges are widened to one byte, here and for the region below, so that they can still
  // overlap: start and end both 40 become 40 to 41.
  std::size_t p_end = std::max(end, start + 1);
  for (const auto& region : reading.regions) {
    std::uint64_t r_end = std::max<std::uint64_t>(region.end, region.start + 1);
    if (!(region.start < p_end && start < r_end)) continue;
    if (!facts.page) facts.page = region.page;
    if (region.page != *facts.page) continue;
    // A NaN taken first would stay for good, because the comparison inside std::min is false
    // against it.
    if (region.confidence && !std::isnan(*region.confidence)) {
      facts.confidence = facts.confidence ? std::min(*facts.confidence, *region.confidence) : *region.confidence;
    }
    if (region.rect) {
      const auto& r = *region.rect;
      if (!facts.box) {
        facts.box = r;
      } else {
        auto& b = *facts.box;
        float x0 = std::min(b[0], r[0]);
        float y0 = std::min(b[1], r[1]);
        float x1 = std::max(b[0] + b[2], r[0] + r[2]);
        float y1 = std::max(b[1] + b[3], r[1] + r[3]);
        // Boxes are x, y, width, height, so corners are compared and turned back into sizes: {10,
        // 20, 30, 10} and {50, 25, 20, 15} give {10, 20, 60, 20}.
        b = {x0, y0, x1 - x0, y1 - y0};
      }
    }
    if (!facts.size && region.size) facts.size = region.size;
  }
  return facts;
}

std::optional<records::FocalRegion> fraction_rect(const RegionFacts& facts) {
  // Written as "not greater than zero" so that a NaN size is refused along with zero and negative
  // ones before the divisions.
  if (!facts.box || !facts.size || !((*facts.size)[0] > 0) || !((*facts.size)[1] > 0)) return std::nullopt;
  const auto& b = *facts.box;
  float w = (*facts.size)[0];
  float h = (*facts.size)[1];
  records::FocalRegion r;
  r.x = std::clamp(b[0] / w, 0.0f, 1.0f);
  r.y = std::clamp(b[1] / h, 0.0f, 1.0f);
  // Limited by what is left to the right of x, so the region stays on the page: x 150 and width
  // 100 on a page 200 wide give 0.75 and 0.25, not 0.5.
  r.width = std::clamp(b[2] / w, 0.0f, 1.0f - r.x);
  r.height = std::clamp(b[3] / h, 0.0f, 1.0f - r.y);
  return r;
}

// A document that is itself an image serves as its own picture, and nothing is stored for it.
std::optional<std::string> page_picture(std::string_view document, const ingest::DocumentText& reading,
                                        std::uint64_t page, const std::optional<fs::path>& pictures) {
  if (ingest::media_kind_for_path(fs::path(std::string(document))) == records::MediaKind::Image) {
    return std::string(document);
  }
  const ingest::DocumentImage* largest = nullptr;
  for (const auto& image : reading.images) {
    if (image.page != page) continue;
    // Largest means most bytes in the stored image data, not most pixels; of two equal ones the
    // later wins.
    if (largest == nullptr || image.bytes.size() >= largest->bytes.size()) largest = &image;
  }
  if (largest == nullptr || !pictures) return std::nullopt;
  return store_page_picture(*pictures, *largest);
}

bool plain_extension(std::string_view extension) {
  if (extension.empty() || extension.size() > 10) return false;
  return std::all_of(extension.begin(), extension.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

records::ImportedReading held_by_one(std::string_view document, std::vector<records::SourceBlock> blocks,
                                     std::string_view candidate) {
  records::ImportedReading reading;
  reading.document = std::string(document);
  for (const auto& b : blocks) {
    reading.placements.push_back(
        records::BlockPlacement{b.id, {records::Holder{std::string(candidate), records::PlacedBy::Reader}}});
  }
  // Moved only after the loop above has taken the ids from the blocks.
  reading.blocks = std::move(blocks);
  return reading;
}

}  // namespace

// The targets in a ReadBlock are indexes into `targets`, in rising order and without repeats; the
// list is empty for a paragraph that no target claims and that names fewer than two titles.
std::vector<ReadBlock> interpret_paragraphs(std::string_view document, std::string_view decision,
                                            const ingest::DocumentText& reading,
                                            const std::vector<ParagraphTarget>& targets,
                                            const std::optional<fs::path>& pictures) {
  std::string_view text = reading.text;
  auto paragraphs = ingest::split_paragraphs(text);
  // Byte offset of each line's start, so line k, counted from 1, begins at line_starts[k - 1].
  // "ab\ncd" gives 0 and 3.
  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') line_starts.push_back(i + 1);
  }
  std::map<std::string, std::vector<std::size_t>, std::less<>> claims;
  for (std::size_t t = 0; t < targets.size(); ++t) {
    for (const auto& label : targets[t].paragraphs) claims[label].push_back(t);
  }
  // Kept in the order of targets, so that an index from mentioned_names serves as a target index.
  std::vector<std::string> titles;
  titles.reserve(targets.size());
  for (const auto& t : targets) titles.push_back(t.title);
  records::BlockIds ids(records::BlockIds::Form::Matched, std::string(decision), std::string(document));

  std::vector<ReadBlock> out;
  out.reserve(paragraphs.size());
  for (std::size_t n = 0; n < paragraphs.size(); ++n) {
    const auto& paragraph = paragraphs[n];
    ReadBlock read;
    if (auto claimed = claims.find(paragraph.id); claimed != claims.end()) read.targets = claimed->second;
    auto mentioned = ingest::mentioned_names(paragraph.text, titles);
    // One title mentioned alone adds no target; from two on, the paragraph goes to all those
    // named, besides the targets that claimed it.
    if (mentioned.size() >= 2) {
      for (std::size_t t : mentioned) {
        if (std::find(read.targets.begin(), read.targets.end(), t) == read.targets.end()) read.targets.push_back(t);
      }
    }
    // std::unique removes only neighbouring repeats, so the sort has to come first. A repeat
    // arises when one target lists the same paragraph twice.
    std::sort(read.targets.begin(), read.targets.end());
    read.targets.erase(std::unique(read.targets.begin(), read.targets.end()), read.targets.end());

    std::size_t span_start = paragraph.line_start >= 1 && paragraph.line_start - 1 < line_starts.size()
                                 ? line_starts[paragraph.line_start - 1]
                                 : 0;
    std::size_t span_end = paragraph.line_end < line_starts.size() ? line_starts[paragraph.line_end] - 1 : text.size();
    span_end = std::max(span_end, span_start);
    std::string_view span = text.substr(span_start, span_end - span_start);

    records::TextSpan quoted;
    if (auto q = find_quote(span, paragraph.text)) {
      // Cut from the span and not copied from paragraph.text, so a match found by ignoring case
      // still quotes the document's own letters.
      quoted.quote = std::string(span.substr(q->first, q->second));
      quoted.before = clipped_before(std::string(text.substr(0, span_start)) + std::string(span.substr(0, q->first)));
      quoted.after = clipped_after(std::string(span.substr(q->first + q->second)) + std::string(text.substr(span_end)));
    } else {
      // The paragraph was not found word for word, so its whole lines become the quote and the
      // context starts right outside them.
      quoted.quote = std::string(span);
      quoted.before = clipped_before(std::string(text.substr(0, span_start)));
      quoted.after = clipped_after(std::string(text.substr(span_end)));
    }

    RegionFacts facts = region_facts(reading, span_start, span_end);
    records::Provenance provenance;
    provenance.document = std::string(document);
    provenance.page = facts.page;
    // Rectangle and picture are filled in only alongside a confidence; regions without one
    // contribute just the page. The page can be dereferenced here because region_facts sets it
    // before it takes any confidence.
    if (facts.confidence) {
      provenance.confidence = facts.confidence;
      provenance.rect = fraction_rect(facts);
      provenance.picture = page_picture(document, reading, *facts.page, pictures);
    }
    provenance.span = std::move(quoted);

    read.block.id = ids.next(paragraph.text);
    read.block.document = std::string(document);
    read.block.position = n;
    read.block.line_start = paragraph.line_start;
    read.block.line_end = paragraph.line_end;
    read.block.text = paragraph.text;
    read.block.provenance = std::move(provenance);
    out.push_back(std::move(read));
  }
  return out;
}

std::vector<records::ImportedReading> blocks_of_documents(const std::vector<CandidateDocument>& documents,
                                                          std::string_view candidate, std::string_view decision,
                                                          const std::optional<fs::path>& pictures) {
  std::vector<records::ImportedReading> out;
  for (const auto& doc : documents) {
    // A reading without paragraphs yields nothing, and its document is left out of the result; the
    // plain path below skips empty documents likewise.
    if (doc.reading) {
      if (auto reading = interpret_document_text(doc.document, *doc.reading, candidate, decision, pictures)) {
        out.push_back(std::move(*reading));
      }
      continue;
    }
    auto paragraphs = ingest::split_paragraphs(doc.text);
    if (paragraphs.empty()) continue;
    records::BlockIds ids(records::BlockIds::Form::Plain, std::string(decision), doc.document);
    std::vector<records::SourceBlock> blocks;
    blocks.reserve(paragraphs.size());
    for (std::size_t n = 0; n < paragraphs.size(); ++n) {
      records::SourceBlock block;
      block.id = ids.next(paragraphs[n].text);
      block.document = doc.document;
      block.position = n;
      block.line_start = paragraphs[n].line_start;
      block.line_end = paragraphs[n].line_end;
      block.text = paragraphs[n].text;
      records::Provenance provenance;
      provenance.document = doc.document;
      // With no reading there are no regions to consult, so the quote is the paragraph itself and
      // page, confidence and context are not set.
      provenance.span.quote = paragraphs[n].text;
      block.provenance = std::move(provenance);
      blocks.push_back(std::move(block));
    }
    out.push_back(held_by_one(doc.document, std::move(blocks), candidate));
  }
  return out;
}

std::optional<records::ImportedReading> interpret_document_text(std::string_view document,
                                                                const ingest::DocumentText& reading,
                                                                std::string_view candidate, std::string_view decision,
                                                                const std::optional<fs::path>& pictures) {
  // A single target that claims every paragraph. The target indexes that come back are not used,
  // since only the blocks are moved on.
  ParagraphTarget whole;
  for (const auto& p : ingest::split_paragraphs(reading.text)) whole.paragraphs.push_back(p.id);
  whole.text = reading.text;
  auto read = interpret_paragraphs(document, decision, reading, {whole}, pictures);
  if (read.empty()) return std::nullopt;
  std::vector<records::SourceBlock> blocks;
  blocks.reserve(read.size());
  for (auto& r : read) blocks.push_back(std::move(r.block));
  return held_by_one(document, std::move(blocks), candidate);
}

std::optional<std::string> store_page_picture(const fs::path& folder, const ingest::DocumentImage& picture) {
  // The name is the content's digest, so an existing file already holds these
  // bytes; an extension that could reach outside the folder or carry a path
  // is refused.
  if (!plain_extension(picture.format)) return std::nullopt;
  std::error_code error;
  // A folder that already exists is not an error for this call, so it needs no check beforehand.
  fs::create_directories(folder, error);
  if (error) return std::nullopt;
  auto digest = Sha256::of(std::span<const std::uint8_t>(picture.bytes));
  fs::path target = folder / (hex_lower(digest) + "." + picture.format);
  struct stat found {};
  if (::lstat(target.c_str(), &found) != 0) {
    // Only a name that does not exist leads to a write; after any other lstat error it is unknown
    // what stands there, so no path is returned.
    if (errno != ENOENT) return std::nullopt;
    std::string_view bytes(reinterpret_cast<const char*>(picture.bytes.data()), picture.bytes.size());
    if (!write_file_safely(target, bytes)) return std::nullopt;
  }
  return path_text(target);
}

}  // namespace kestrabel::core::importing
