/*
 * Turns the documents of a reading into the rows a user picks candidates from. clean_listed tidies
 * the names the user gave, apply_listed_names makes sure each has a candidate, and candidacies
 * then builds a row per candidate with a short extract, a line range and a review state. The row
 * ids are positions in the documents, so the names must be applied before the rows are built, and
 * the order must not change afterwards.
 */
#include <map>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/core/proposing/proposing.hpp"
#include "kestrabel/ingest/text/paragraphs.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"

namespace kestrabel::core::proposing {

namespace fs = std::filesystem;

namespace {

// This limit counts characters, while the one below is a byte offset into the same text.
constexpr std::size_t EXTRACT_CHARACTERS = 260;
constexpr std::size_t EARLIEST_CUT = 131;  // bytes

// Leading white space, then "#" marks, then white space again.
std::string_view without_heading_marks(std::string_view text) {
  text = ingest::trim_unicode_start(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  return ingest::trim_unicode_start(text);
}

// The body with the title taken off its start, trimmed; the body itself when
// it does not start with the title. A heading's "#" marks are looked past.
std::string_view rest_after_title(std::string_view body, std::string_view title) {
  std::string_view unmarked = without_heading_marks(body);
  // For the body "# Blue chair", a line break and "Oak", the title "Blue chair" leaves "Oak". A
  // body holding the title alone gives an empty view, which candidacies takes as a sign that
  // review is needed.
  if (unmarked.starts_with(title)) return ingest::trim_unicode(unmarked.substr(title.size()));
  return body;
}

std::string collapsed(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    char32_t c = ingest::utf8_at(text, i, length);
    if (ingest::is_unicode_space(c)) {
      space = true;
    } else {
      // A run of white space is written only when another character follows and something came
      // before, so runs shrink to one space and both ends are trimmed.
      if (space && !out.empty()) out += ' ';
      space = false;
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string document_name(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty()) name = path.parent_path().filename();  // "folder/"
  // The root path has no file name even after the second try, so the whole path serves as the
  // name, as it does for "..".
  if (name.empty() || name == "..") return importing::path_text(path);
  return importing::path_text(name);
}

}  // namespace

std::vector<std::string> clean_listed(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string_view trimmed = ingest::trim_unicode(name);
    if (trimmed.empty()) continue;
    bool seen = false;
    for (const auto& kept : out) seen = seen || same_name(kept, trimmed);
    // The first spelling of a repeated name is kept, and the order of the list is preserved.
    if (!seen) out.emplace_back(trimmed);
  }
  return out;
}

void apply_listed_names(std::vector<DocumentReading>& documents, const std::vector<std::string>& listed,
                        const fs::path& path) {
  if (listed.empty()) return;
  auto is_listed = [&](std::string_view title) {
    for (const auto& name : listed) {
      if (same_name(name, title)) return true;
    }
    return false;
  };
  for (auto& doc : documents) {
    if (doc.document_text.text.empty()) continue;
    // In a document with text, a listed candidate backed by no paragraph is dropped. The search
    // below then finds its name missing, unless another candidate bears it, and adds it again with
    // only a document and a title.
    std::erase_if(doc.candidates, [&](const auto& c) { return c.paragraphs.empty() && is_listed(c.title); });
  }
  std::vector<std::string> missing;
  for (const auto& name : listed) {
    bool found = false;
    for (const auto& doc : documents) {
      for (const auto& c : doc.candidates) found = found || same_name(c.title, name);
    }
    if (!found) missing.push_back(name);
  }
  if (missing.empty()) return;
  // Guarantees a first document to hold the missing names when the reading produced none.
  if (documents.empty()) documents.push_back(DocumentReading{path, {}, {}, {}, std::nullopt});
  DocumentReading& target = documents.front();
  for (auto& name : missing) {
    ProposedCandidate c;
    c.document = target.path;
    c.title = std::move(name);
    target.candidates.push_back(std::move(c));
  }
}

std::string extract_of(std::string_view title, std::string_view text) {
  std::string_view body = ingest::trim_unicode(text);
  std::string_view rest = rest_after_title(body, ingest::trim_unicode(title));
  // When nothing follows the title, the extract shows the body itself, so it is not left blank.
  std::string source = collapsed(rest.empty() ? body : rest);
  std::size_t characters = 0;
  std::size_t end = 0;
  // Steps over whole characters while end counts bytes, so the cut cannot split a UTF-8 sequence.
  while (end < source.size() && characters < EXTRACT_CHARACTERS) {
    std::size_t length = 0;
    ingest::utf8_at(source, end, length);
    end += length;
    ++characters;
  }
  // A text of exactly 260 characters ends here too and gets no ellipsis.
  if (end >= source.size()) return source;
  std::string_view kept = std::string_view(source).substr(0, end);
  std::size_t space = kept.rfind(' ');
  // Cuts back to the last space unless that would lose too much. A space at byte 255 is used; one
  // at byte 90 is ignored and the word is cut instead.
  if (space != std::string_view::npos && space >= EARLIEST_CUT) kept = kept.substr(0, space);
  std::string out(kept);
  out += "\u2026";
  return out;
}

std::vector<Candidacy> candidacies(const std::vector<DocumentReading>& documents,
                                   const std::vector<std::string>& listed) {
  std::vector<Candidacy> out;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const DocumentReading& doc = documents[d];
    // Skipped documents still count in d, so an id such as "2:0" is the first candidate of the
    // third document even if an earlier one had none.
    if (doc.candidates.empty()) continue;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>, std::less<>> lines;
    for (const auto& p : ingest::split_paragraphs(doc.document_text.text)) lines[p.id] = {p.line_start, p.line_end};
    std::string name = document_name(doc.path);
    for (std::size_t c = 0; c < doc.candidates.size(); ++c) {
      const ProposedCandidate& candidate = doc.candidates[c];
      Candidacy row;
      row.id = std::to_string(d) + ":" + std::to_string(c);
      row.title = candidate.title;
      row.extract = extract_of(candidate.title, candidate.text);
      row.document = name;
      row.sheet = candidate.sheet;
      bool found = false;
      for (const auto& label : candidate.paragraphs) {
        auto at = lines.find(label);
        if (at == lines.end()) continue;
        row.line_start = found ? std::min(row.line_start, at->second.first) : at->second.first;
        row.line_end = found ? std::max(row.line_end, at->second.second) : at->second.second;
        found = true;
      }
      std::string_view body = ingest::trim_unicode(candidate.text);
      // True when the text is empty or holds only the title.
      row.needs_review = rest_after_title(body, ingest::trim_unicode(candidate.title)).empty();
      for (const auto& listed_name : listed) row.listed = row.listed || same_name(listed_name, candidate.title);
      out.push_back(std::move(row));
    }
  }
  return out;
}

void write_candidacy(json::Writer& w, const Candidacy& c) {
  w.begin_object();
  w.member("id", c.id);
  w.member("title", c.title);
  w.member("extract", c.extract);
  w.member("document", c.document);
  w.member("sheet", c.sheet);
  w.member("line_start", c.line_start);
  w.member("line_end", c.line_end);
  w.member("state", std::string_view(c.needs_review ? "NEEDS_REVIEW" : "ACCEPTED"));
  w.member("listed", c.listed);
  w.end_object();
}

void write_unread(json::Writer& w, const std::vector<Unread>& unread) {
  w.begin_array();
  for (const auto& u : unread) {
    w.begin_object();
    w.member("document", u.document);
    w.member("why", u.why);
    w.end_object();
  }
  w.end_array();
}

}  // namespace kestrabel::core::proposing
