#pragma once

// Notes on comparisons, candidates and media. A note is never edited in
// place: a revision is a new row whose `supersedes` names the row it
// replaces; the current note of a chain is the one no row supersedes.
// Comparison notes are routed by the canonical pair (pair_left <= pair_right
// by byte order), so a pair is found whichever side each candidate was on.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/records/annotation.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

using records::Annotation;

// The columns every query of whole annotations selects, in this order.
inline constexpr const char* kAnnotationColumns =
    "id, subject_json, locus_json, note, author, supersedes, created_at";

// One annotation by id, or none.
StoreResult<std::optional<Annotation>> load_annotation(Connection& connection, std::string_view id);

// Reads the current row (the seven columns above). The failure is Sqlite for
// a column that does not convert, Corrupt for a subject or locus that does
// not read.
StoreResult<Annotation> read_annotation_row(const Statement& statement);

// (smaller, larger) by byte order; equal texts give (a, b).
std::pair<std::string, std::string> canonical_pair(std::string_view a, std::string_view b);

StoreResult<void> insert_annotation(Connection& connection, std::string_view decision_id, const Annotation& note);

// The current notes on the pair (either order), newest first, ties by id.
StoreResult<std::vector<Annotation>> load_comparison_annotations(Connection& connection,
                                                                 std::string_view decision_id,
                                                                 std::string_view candidate_a,
                                                                 std::string_view candidate_b);
// Every canonical pair of the decision that holds a comparison note, current
// or not: a pair outside it has no notes to load.
StoreResult<std::set<std::pair<std::string, std::string>>> comparison_note_pairs(Connection& connection,
                                                                                std::string_view decision_id);
// The current notes on the candidate and on its media, newest first.
StoreResult<std::vector<Annotation>> load_candidate_annotations(Connection& connection,
                                                                std::string_view decision_id,
                                                                std::string_view candidate_id);

// The chain ending at `head_id`, oldest first and the head last; a loop is
// walked once around; a missing link ends the walk.
StoreResult<std::vector<Annotation>> annotation_chain(Connection& connection, std::string_view head_id);

StoreResult<std::optional<std::string>> load_annotation_decision(Connection& connection, std::string_view id);
StoreResult<std::optional<std::string>> find_superseding_annotation(Connection& connection, std::string_view id);

}  // namespace kestrabel::store
