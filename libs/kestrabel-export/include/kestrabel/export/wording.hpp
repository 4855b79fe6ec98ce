#pragma once

// The texts the three reports share: how settled the ranking is, how a
// typed value reads, what a fact cell shows, where a value was read from,
// which passage a citation covers and how a candidate's files are named.
// Pure functions; each report escapes the results in its own way.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/kernel/ranking.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/store/candidates.hpp"

namespace kestrabel::exporting {

std::string ranking_status_sentence(const kernel::OrderStatus& status);

std::string report_value_text(const records::AttrValue& value);
std::string report_cell_value(const records::AttributeValue& value);
std::string fact_label(std::string_view key);
// What the recorded sides say about screen-side bias: one paragraph's text,
// without markup (the reports wrap it).
std::string side_placement_text(std::uint64_t sides_recorded, std::uint64_t decided, std::uint64_t left_wins);

struct CitationEntry {
  std::string mark;  // "S1", "S2", ...
  const store::Candidate* candidate = nullptr;
  const std::string* key = nullptr;
  const records::AttributeValue* value = nullptr;  // has a provenance, no override
};

struct PassageParts {
  std::string_view before, quote, after;
};

std::vector<CitationEntry> citation_list(const std::vector<const store::Candidate*>& members);

// The marks of a citation list by candidate id and key, the first entry of
// a pair winning; it points into the list, which must outlive it.
class CitationMarks {
 public:
  explicit CitationMarks(const std::vector<CitationEntry>& citations);
  const std::string* find(std::string_view candidate_id, std::string_view key) const;

 private:
  std::map<std::pair<std::string_view, std::string_view>, const std::string*> marks_;
};

std::optional<std::string> read_from_cell(const CitationMarks& marks, std::string_view candidate_id,
                                          std::string_view key, const records::AttributeValue& value);
PassageParts passage_parts(const records::Provenance& provenance);

// Runs of white space become one space, ends trimmed.
std::string collapse_whitespace(std::string_view text);
// Runs of white space become one space, a space kept where a run touches an end.
std::string squeeze_whitespace(std::string_view text);

// The letters and digits of the text, in lower case.
std::string match_key(std::string_view text);
// The file's path from the folder named like the candidate down, or its
// file name alone.
std::string member_file_path(std::string_view title, std::string_view path);

// "image", "audio", "video", "text", "document", "file".
const char* media_kind_word(records::MediaKind kind);
// "Inbox" or "Considering".
const char* stage_word(records::Status status);

}  // namespace kestrabel::exporting
