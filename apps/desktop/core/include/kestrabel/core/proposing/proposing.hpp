#pragma once

// Proposing candidates from documents: a reading proposes candidates from
// headings, records and recognised pictures; it is held, one at a time,
// until the person keeps some of them, and only then is anything recorded.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/import/document_reader.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/records/interpreted.hpp"
#include "kestrabel/records/source_block.hpp"

namespace kestrabel::core::proposing {

struct ProposedFact {
  std::string key;
  std::string value;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  bool proposed = false;
};

struct ProposedCandidate {
  std::filesystem::path document;
  std::string title;
  std::vector<std::string> paragraphs;  // paragraph labels, or a record's block id
  std::string text;
  std::vector<ProposedFact> facts;
  std::vector<records::Attached> media;
  // One per fact, so that a fact without provenance keeps the others paired.
  std::vector<std::optional<records::Provenance>> provenances;
  std::optional<std::string> sheet;
};

struct MediaEntry {
  std::uint64_t offset = 0;
  std::string path;
  records::MediaKind kind = records::MediaKind::Image;
};

struct DocumentReading {
  std::filesystem::path path;
  ingest::DocumentText document_text;
  std::vector<ProposedCandidate> candidates;
  std::vector<MediaEntry> media;
  std::optional<std::vector<records::SourceBlock>> blocks;  // record files only
};

struct Unread {
  std::string document;
  std::string why;
};

struct Reading {
  std::vector<DocumentReading> documents;
  std::vector<Unread> unread;
};

struct HeldReading {
  std::string reading;
  std::string decision;
  std::vector<DocumentReading> documents;
  std::optional<std::filesystem::path> pictures;
  std::optional<std::filesystem::path> related;
};

// The one reading waiting for keep_candidates. Registered empty at start.
struct PendingState {
  std::mutex mutex;
  bool poisoned = false;  // a call failed abnormally while holding it
  std::optional<HeldReading> held;
};

inline constexpr std::string_view SPREADSHEET_REFUSAL =
    "Spreadsheets can be added as files, but not read as documents.";
inline constexpr std::string_view EMPTY_DOCUMENT = "there was nothing in this file to read";
inline constexpr std::string_view EMPTY_PICTURE = "there was nothing in this image to read";
inline constexpr std::string_view NO_TITLE_HEADING =
    "Add a document title heading and at least two candidate subheadings.";
inline constexpr std::string_view NO_SUBHEADING = "Add a candidate subheading directly below the document title.";
inline constexpr std::string_view TOO_FEW_SUBHEADINGS =
    "Add at least two candidate subheadings directly below the document title.";
inline constexpr std::string_view IMAGE_TITLE = "Image";
inline constexpr std::string_view NOT_HELD = "that reading is no longer being held";
inline constexpr std::string_view REPLACED = "that reading has been replaced by a later one";
inline constexpr std::string_view POISONED = "poisoned lock: another task failed inside";

// Trimmed, equal bytes with only A-Z and a-z folded together.
bool same_name(std::string_view a, std::string_view b);

// (level, text) of a one-line "#" heading.
std::optional<std::pair<std::size_t, std::string>> parse_heading(std::string_view text);
bool contains_words(std::string_view title, std::string_view name);
std::size_t count_words(std::string_view text);

std::vector<MediaEntry> store_document_pictures(const std::vector<ingest::DocumentImage>& pictures,
                                                std::size_t candidates,
                                                const std::optional<std::filesystem::path>& folder);

// Reads the path for proposals, emitting "interpret" after every item. Fails
// only when the folder cannot be scanned.
Result<Reading> interpret_task(EventSink* events, const std::filesystem::path& path, std::string_view decision,
                               const std::vector<std::string>& listed,
                               const std::optional<std::filesystem::path>& pictures, bool ocr, bool is_folder,
                               const importing::DocumentReader& read_document);

// Trimmed, none empty, the first of names equal but for ASCII case.
std::vector<std::string> clean_listed(const std::vector<std::string>& names);

// Drops paragraph-less proposals of listed names and appends the missing
// names to the first document.
void apply_listed_names(std::vector<DocumentReading>& documents, const std::vector<std::string>& listed,
                        const std::filesystem::path& path);

struct Candidacy {
  std::string id;
  std::string title;
  std::string extract;
  std::string document;
  std::optional<std::string> sheet;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  bool needs_review = false;
  bool listed = false;
};

std::string extract_of(std::string_view title, std::string_view text);
std::vector<Candidacy> candidacies(const std::vector<DocumentReading>& documents,
                                   const std::vector<std::string>& listed);
void write_candidacy(json::Writer& w, const Candidacy& c);
void write_unread(json::Writer& w, const std::vector<Unread>& unread);

bool opens_with_name(std::string_view paragraph, std::string_view name);

std::vector<ProposedCandidate> assign_kept_paragraphs(const std::vector<DocumentReading>& documents,
                                                      const std::vector<std::string>& keep,
                                                      const std::vector<std::vector<std::string>>& added);

struct InterpretOutcome {
  std::string view;  // the DecisionView's JSON
  std::vector<Unread> unread;
};

Result<InterpretOutcome> take_held_reading(AppStates& states, WorkspaceState& workspace, PendingState& pending,
                                           std::string_view reading, const std::vector<std::string>& keep,
                                           const std::vector<std::string>& add);

// `recorded` turns true once add_interpreted has committed.
Result<InterpretOutcome> keep_candidates_work(AppStates& states, WorkspaceState& workspace, const std::string& decision,
                                              const std::vector<ProposedCandidate>& candidates,
                                              const std::vector<DocumentReading>& documents,
                                              const std::optional<std::filesystem::path>& pictures,
                                              const std::optional<std::filesystem::path>& related, bool& recorded);

std::string write_interpret_outcome(const InterpretOutcome& outcome);

std::vector<CommandRow> proposing_rows();

}  // namespace kestrabel::core::proposing
