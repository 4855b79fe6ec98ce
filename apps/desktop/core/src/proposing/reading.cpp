/*
 * Reads a file or a folder into proposed candidates, which keeping.cpp later turns into records.
 * interpret_task lists the items and sends each to one of three readers: record files, pictures
 * when ocr is on, and documents divided by headings. A reader returns a document, a reason, or
 * both, and the reasons end up in the unread list, so one unreadable item does not stop the
 * others. The heading and name helpers at the end decide where a candidate begins and which names
 * count as the same.
 */
#include <algorithm>

#include "kestrabel/core/import/documents.hpp"
#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/import/record_import.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/core/proposing/proposing.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/text/paragraphs.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/ingest/text/word_count.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::core::proposing {

namespace fs = std::filesystem;
using importing::path_text;

namespace {

// Compared with lower-cased text, so these phrases must stay in lower case.
constexpr std::string_view PICTURE_SILENCES[] = {
    "nothing on this picture could be recognised",
    "there was nothing in this image to read",
    "no text came out of this",
    "too unclear to trust",
};

bool is_silence(std::string_view why) {
  std::string lowered = ascii_lower(why);
  return std::any_of(std::begin(PICTURE_SILENCES), std::end(PICTURE_SILENCES),
                     [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; });
}

// Title is empty when the item just finished gave no document, and total is 0 when there are fewer
// than two items.
void emit_progress(EventSink* events, std::size_t done, const std::optional<std::string>& title, std::size_t total) {
  if (events == nullptr) return;
  json::Writer w;
  w.begin_object();
  w.member("done", static_cast<std::uint64_t>(done));
  w.member("title", title);
  w.member("total", static_cast<std::uint64_t>(total));
  w.end_object();
  events->emit("interpret", w.take());
}

// The name is what progress and the unread list show: the relative path inside a folder, or the
// file name for a single file.
struct Item {
  fs::path path;
  std::string name;
};

// Both fields can be set at once: a document that was read may still carry a note, which is then
// reported as well.
struct ItemResult {
  std::optional<DocumentReading> document;
  std::optional<std::string> why;
};

// Makes one candidate and one block per record. The candidate's single paragraph label is the
// block id, which is how keep_candidates_work finds the block's holder again.
ItemResult read_record_file(const Item& item, std::string_view decision) {
  ItemResult out;
  auto read = importing::read_folder_record_file(item.path, decision);
  if (!read) {
    out.why = read.error();
    return out;
  }
  DocumentReading doc;
  doc.path = item.path;
  std::vector<records::SourceBlock> blocks;
  for (auto& record : read.value()) {
    ProposedCandidate c;
    c.document = item.path;
    c.title = record.candidate.title;
    c.paragraphs.push_back(record.block.id);
    c.text = record.candidate.content;
    for (const auto& fact : record.candidate.attributes) {
      c.facts.push_back(
          ProposedFact{fact.key, fact.value, record.candidate.line_start, record.candidate.line_end, false});
      // Pushed together with the fact, because the two lists are later read by the same index.
      c.provenances.push_back(fact.provenance);
    }
    // The test looks at the candidates added so far, so the separator goes between records and not
    // before the first.
    if (!doc.candidates.empty()) doc.document_text.text += "\n\n";
    doc.document_text.text += c.text;
    doc.candidates.push_back(std::move(c));
    blocks.push_back(std::move(record.block));
  }
  // Set even when there are no records. Having blocks at all is what makes assign_kept_paragraphs
  // pass the proposals through unchanged.
  doc.blocks = std::move(blocks);
  out.document = std::move(doc);
  return out;
}

// "harbour.png" becomes "harbour"; a stem of nothing but spaces falls back to the fixed title.
std::string picture_title(const fs::path& path) {
  std::string stem = path_text(path.filename().stem());
  if (ingest::trim_unicode(stem).empty()) return std::string(IMAGE_TITLE);
  return stem;
}

// The whole text becomes one candidate titled after the file, provided there are at least 20
// words. The reader's own note, when there is one, is preferred to the general reason.
ItemResult read_picture(const Item& item, const std::optional<fs::path>& pictures,
                        const importing::DocumentReader& read_document) {
  ItemResult out;
  ingest::DocumentText text = read_document(item.path);
  auto paragraphs = ingest::split_paragraphs(text.text);
  if (!ingest::has_more_than_19_words(text.text) || paragraphs.empty()) {
    out.why = text.note ? *text.note : std::string(EMPTY_PICTURE);
    return out;
  }
  ProposedCandidate c;
  c.document = item.path;
  c.title = picture_title(item.path);
  for (const auto& p : paragraphs) c.paragraphs.push_back(p.id);
  c.text = std::string(ingest::trim_unicode(text.text));
  DocumentReading doc;
  doc.path = item.path;
  // With a count of 1 the rule on pictures sharing one place cannot apply. The images and the note
  // must be taken from text before it is moved into the document below.
  doc.media = store_document_pictures(text.images, 1, pictures);
  doc.candidates.push_back(std::move(c));
  out.why = text.note;
  doc.document_text = std::move(text);
  out.document = std::move(doc);
  return out;
}

bool is_spreadsheet(const fs::path& path) {
  const ingest::FileKind* kind = ingest::file_kind_of(path);
  return kind && kind->has(ingest::SPREADSHEET);
}

// The first heading is the title, and the headings exactly one level below it each start a
// candidate. In "# Team", "## Ann", "### Early", "## Bob", "# Notes", Ann gets her heading and
// "### Early", Bob gets his own, and the section stops at "# Notes". Paragraphs between the title
// and the first subheading, or after the section, belong to no candidate. Candidates come out in
// heading order, followed by listed names that were not found.
ItemResult read_headed_document(const Item& item, const std::vector<std::string>& listed,
                                const std::optional<fs::path>& pictures, bool is_folder,
                                const importing::DocumentReader& read_document) {
  ItemResult out;
  // Refused before the document reader is called.
  if (is_spreadsheet(item.path)) {
    out.why = std::string(SPREADSHEET_REFUSAL);
    return out;
  }
  ingest::DocumentText text = read_document(item.path);
  if (!ingest::has_more_than_19_words(text.text)) {
    out.why = text.note ? *text.note : std::string(EMPTY_DOCUMENT);
    return out;
  }
  auto paragraphs = ingest::split_paragraphs(text.text);
  std::vector<std::optional<std::pair<std::size_t, std::string>>> headings;
  headings.reserve(paragraphs.size());
  // One entry per paragraph, empty for plain text, so one index serves both lists.
  for (const auto& p : paragraphs) headings.push_back(parse_heading(p.text));

  std::optional<std::string_view> rule;
  std::vector<importing::ParagraphTarget> targets;
  auto title = std::find_if(headings.begin(), headings.end(), [](const auto& h) { return h.has_value(); });
  if (title == headings.end()) {
    rule = NO_TITLE_HEADING;
  } else {
    std::size_t level = (*title)->first;
    std::size_t start = static_cast<std::size_t>(title - headings.begin()) + 1;
    // Exclusive end of the title's section: the next heading at the same or a higher rank, or the
    // end of the document.
    std::size_t end = start;
    while (end < paragraphs.size() && !(headings[end] && headings[end]->first <= level)) ++end;
    std::vector<std::size_t> subheadings;
    for (std::size_t i = start; i < end; ++i) {
      if (headings[i] && headings[i]->first == level + 1) subheadings.push_back(i);
    }
    if (subheadings.empty()) {
      // Inside a folder one subheading is enough, while a document on its own needs two.
      rule = is_folder ? NO_SUBHEADING : TOO_FEW_SUBHEADINGS;
    } else if (subheadings.size() == 1 && !is_folder) {
      rule = TOO_FEW_SUBHEADINGS;
    } else {
      for (std::size_t s = 0; s < subheadings.size(); ++s) {
        std::size_t from = subheadings[s];
        std::size_t to = s + 1 < subheadings.size() ? subheadings[s + 1] : end;
        importing::ParagraphTarget target;
        target.title = headings[from]->second;
        for (std::size_t i = from; i < to; ++i) {
          target.paragraphs.push_back(paragraphs[i].id);
          if (i > from) target.text += "\n\n";
          target.text += paragraphs[i].text;
        }
        // The listed name with the most words that the heading contains; the
        // last listed of equal counts.
        std::optional<std::size_t> best;
        std::size_t best_count = 0;
        for (std::size_t n = 0; n < listed.size(); ++n) {
          if (!contains_words(target.title, listed[n])) continue;
          std::size_t count = count_words(listed[n]);
          if (!best || count >= best_count) {
            best = n;
            best_count = count;
          }
        }
        // For the heading "Captain Ann Lee", listed "Ann" counts one word and "Ann Lee" two, so
        // the title becomes "Ann Lee".
        if (best) target.title = listed[*best];
        // Two subheadings can end up with the same title, not least through the listed names. The
        // later section is then appended to the earlier one, so a name appears once per document.
        auto earlier = std::find_if(targets.begin(), targets.end(),
                                    [&](const auto& t) { return same_name(t.title, target.title); });
        if (earlier == targets.end()) {
          targets.push_back(std::move(target));
          continue;
        }
        for (auto& label : target.paragraphs) earlier->paragraphs.push_back(std::move(label));
        if (!earlier->text.empty() && !target.text.empty()) earlier->text += "\n\n";
        earlier->text += target.text;
      }
      for (const auto& name : listed) {
        bool found =
            std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return same_name(t.title, name); });
        // A listed name without a section still gets a candidate, with no paragraphs and no text.
        if (!found) targets.push_back(importing::ParagraphTarget{name, {}, "", {}});
      }
    }
  }
  if (rule) {
    out.why = text.note ? *text.note : std::string(*rule);
    return out;
  }
  DocumentReading doc;
  doc.path = item.path;
  for (auto& target : targets) {
    ProposedCandidate c;
    c.document = item.path;
    c.title = std::move(target.title);
    c.paragraphs = std::move(target.paragraphs);
    c.text = std::move(target.text);
    doc.candidates.push_back(std::move(c));
  }
  // Needs the final number of candidates, and has to run before text is moved away.
  doc.media = store_document_pictures(text.images, doc.candidates.size(), pictures);
  out.why = text.note;
  doc.document_text = std::move(text);
  out.document = std::move(doc);
  return out;
}

// Runs of alphabetic or numeric characters, as name_words finds them.
std::vector<std::string> words_of(std::string_view text) { return importing::name_words(text); }

}  // namespace

// Ignores surrounding space and ASCII case, so " Ann" equals "ann".
bool same_name(std::string_view a, std::string_view b) {
  a = ingest::trim_unicode(a);
  b = ingest::trim_unicode(b);
  return ascii_equal_folded(a, b);
}

// Accepts a single line of hash marks, a space and some text; "## Ann Lee ##" gives level 2 and
// "Ann Lee". "#Ann" has no space and "##" has no text, so neither is a heading. There is no upper
// limit on the level.
std::optional<std::pair<std::size_t, std::string>> parse_heading(std::string_view text) {
  text = ingest::trim_unicode(text);
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  std::size_t level = 0;
  while (level < text.size() && text[level] == '#') ++level;
  if (level == 0 || level == text.size()) return std::nullopt;
  std::size_t length = 0;
  // Decoded as a full character because the space after the marks may be a non-ASCII one.
  char32_t after = ingest::utf8_at(text, level, length);
  if (!ingest::is_unicode_space(after)) return std::nullopt;
  std::string_view rest = ingest::trim_unicode(text.substr(level));
  while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
  rest = ingest::trim_unicode_end(rest);
  if (rest.empty()) return std::nullopt;
  return std::make_pair(level, std::string(rest));
}

// Looks for whole words in a row: "Ann Lee" is in "Captain Ann Lee" but not in "Ann Mary Lee".
bool contains_words(std::string_view title, std::string_view name) {
  auto needle = words_of(name);
  // An empty sequence is found in any title that has words, so a name without words has to be
  // ruled out first.
  if (needle.empty()) return false;
  auto hay = words_of(title);
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::size_t count_words(std::string_view text) {
  // name_words lower-cases, which changes no count of runs.
  return words_of(text).size();
}

// Stores nothing without a folder, and leaves out a picture that cannot be stored.
std::vector<MediaEntry> store_document_pictures(const std::vector<ingest::DocumentImage>& pictures,
                                                std::size_t candidates, const std::optional<fs::path>& folder) {
  std::vector<MediaEntry> out;
  if (!folder || pictures.empty()) return out;
  bool one_place = std::all_of(pictures.begin(), pictures.end(), [&](const auto& p) { return p.at == pictures[0].at; });
  // Pictures are later given to candidates by their offset, so one shared offset cannot tell
  // several candidates apart. With two candidates, three pictures all at 120 are left out, and so
  // is a lone picture at 0, while a lone picture at 120 is stored.
  if (one_place && candidates >= 2 && (pictures.size() >= 2 || pictures[0].at == 0)) return out;
  for (const auto& picture : pictures) {
    if (auto stored = importing::store_page_picture(*folder, picture)) {
      out.push_back(MediaEntry{picture.at, *stored, records::MediaKind::Image});
    }
  }
  return out;
}

// Fails as a whole if the folder scan fails; a reason returned by a reader goes into the unread
// list instead.
Result<Reading> interpret_task(EventSink* events, const fs::path& path, std::string_view decision,
                               const std::vector<std::string>& listed, const std::optional<fs::path>& pictures,
                               bool ocr, bool is_folder, const importing::DocumentReader& read_document) {
  std::vector<Item> items;
  std::error_code error;
  // If the path cannot be examined this is false, and the path is treated as a single file.
  if (fs::is_directory(path, error)) {
    auto scanned = ingest::scan_folder(path, ingest::ScanOptions{2147483648, true, false});
    if (!scanned) return fail(scanned.error().text());
    for (const auto& record : scanned.value().records) {
      bool wanted = importing::is_record_file(record.path) || record.kind == records::MediaKind::Text ||
                    record.kind == records::MediaKind::Document ||
                    (ocr && ingest::is_recognisable_picture(record.path));
      if (wanted) items.push_back(Item{record.path, path_text(record.relative_path)});
    }
  } else {
    // A single file skips the filter above, so whatever its kind it reaches one of the readers
    // below.
    items.push_back(Item{path, path_text(path.filename())});
  }
  std::size_t total = items.size() >= 2 ? items.size() : 0;
  emit_progress(events, 0, std::nullopt, total);

  Reading reading;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    ItemResult result;
    bool picture = false;
    // Record files are tested first, so a file that qualifies as one goes to the record reader
    // whatever else it may be.
    if (importing::is_record_file(item.path)) {
      result = read_record_file(item, decision);
    } else if (ocr && ingest::is_recognisable_picture(item.path)) {
      picture = true;
      result = read_picture(item, pictures, read_document);
    } else {
      result = read_headed_document(item, listed, pictures, is_folder, read_document);
    }
    std::optional<std::string> title;
    if (result.document) {
      reading.documents.push_back(std::move(*result.document));
      title = item.name;
    }
    // A picture in which nothing was recognised is passed over quietly; the same words about a
    // document are still reported.
    if (result.why && !(picture && is_silence(*result.why))) {
      reading.unread.push_back(Unread{item.name, std::move(*result.why)});
    }
    emit_progress(events, i + 1, title, total);
  }
  return reading;
}

}  // namespace kestrabel::core::proposing
