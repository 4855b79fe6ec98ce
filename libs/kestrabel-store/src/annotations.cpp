/*
 * Writes notes about a candidate, a media item or a comparison of two candidates, and reads them
 * back singly, as lists or as a chain of revisions. Nothing here updates or deletes a row: a
 * revision is another row whose supersedes holds the earlier id, the lists leave out the rows so
 * named, and annotation_chain follows the ids backwards. A comparison is stored and looked up
 * through the same ordering of its two ids, so both directions of a pair reach the same notes.
 */
#include "kestrabel/store/annotations.hpp"

#include <set>
#include <type_traits>

#include "columns.hpp"

namespace kestrabel::store {

using records::AnnotationLocus;
using records::AnnotationSubject;

// Reads by position: id, subject JSON, locus JSON, note, author, supersedes, creation time. A
// query that hands its rows here must select them in that order. The subject comes from its JSON
// alone, not from the kind, candidate or pair columns.
StoreResult<Annotation> read_annotation_row(const Statement& statement) {
  KESTRABEL_TRY(std::string subject_json, statement.text(1));
  KESTRABEL_TRY(std::string locus_json, statement.text(2));
  KESTRABEL_TRY(std::string id, statement.text(0));
  KESTRABEL_TRY(AnnotationSubject subject, detail::read_json_column<AnnotationSubject>(subject_json));
  KESTRABEL_TRY(AnnotationLocus locus, detail::read_json_column<AnnotationLocus>(locus_json));
  KESTRABEL_TRY(std::string text, statement.text(3));
  KESTRABEL_TRY(std::string author, statement.text(4));
  KESTRABEL_TRY(std::optional<std::string> supersedes, statement.optional_text(5));
  KESTRABEL_TRY(std::int64_t created, statement.integer(6));
  return Annotation{std::move(id),   std::move(subject),    std::move(locus), std::move(text),
                    std::move(author), std::move(supersedes), created};
}

// An unknown id gives an empty optional, not an error; a row that is there but does not read is an
// error.
StoreResult<std::optional<Annotation>> load_annotation(Connection& connection, std::string_view id) {
  KESTRABEL_TRY(auto statement,
                connection.prepare(std::string("SELECT ") + kAnnotationColumns + " FROM annotations WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<Annotation>();
  KESTRABEL_TRY(Annotation note, read_annotation_row(statement));
  return std::optional<Annotation>(std::move(note));
}

// Both ("c-2", "c-10") and ("c-10", "c-2") give {"c-10", "c-2"}, because the comparison is by
// bytes and '1' sorts before '2'. Equal ids come back as they are.
std::pair<std::string, std::string> canonical_pair(std::string_view a, std::string_view b) {
  // std::string_view compares as unsigned bytes, a proper prefix first:
  // SQLite's default collation of TEXT.
  if (b < a) return {std::string(b), std::string(a)};
  return {std::string(a), std::string(b)};
}

// The subject is stored twice: as JSON, from which it is read back, and spread over plain columns,
// on which the queries filter. Both must be written from the same note, or a list would return
// notes of another subject.
StoreResult<void> insert_annotation(Connection& connection, std::string_view decision_id, const Annotation& note) {
  const char* kind = "";
  // Whatever the subject's kind does not set stays absent and is bound as NULL.
  std::optional<std::string> candidate_id;
  std::optional<std::string> media_id;
  std::optional<std::string> pair_left;
  std::optional<std::string> pair_right;
  std::optional<std::int64_t> criterion_version;
  std::visit(
      [&](const auto& subject) {
        using S = std::decay_t<decltype(subject)>;
        // Only the columns are sorted; the JSON below is written from the untouched subject. With
        // candidate_id left NULL, the note stays out of load_candidate_annotations.
        if constexpr (std::is_same_v<S, AnnotationSubject::Comparison>) {
          kind = "COMPARISON";
          auto [left, right] = canonical_pair(subject.left, subject.right);
          pair_left = std::move(left);
          pair_right = std::move(right);
          criterion_version = std::int64_t{subject.criterion_version};
        } else if constexpr (std::is_same_v<S, AnnotationSubject::Candidate>) {
          kind = "CANDIDATE";
          candidate_id = subject.candidate;
        } else {
          // A media note carries its candidate too, so it is listed among that candidate's notes.
          kind = "MEDIA";
          candidate_id = subject.candidate;
          media_id = subject.media;
        }
      },
      note.subject.value);
  const std::string subject_json = detail::write_json_column(note.subject);
  const std::string locus_json = detail::write_json_column(note.locus);
  KESTRABEL_TRY(auto statement,
                connection.prepare("INSERT INTO annotations (id, decision_id, subject_kind, candidate_id, media_id,"
                                   " pair_left, pair_right, criterion_version, subject_json, locus_json, note,"
                                   " author, supersedes, created_at)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
  KESTRABEL_TRY_VOID(statement.bind_all(note.id, decision_id, kind, candidate_id, media_id, pair_left, pair_right,
                                        criterion_version, subject_json, locus_json, note.note, note.author,
                                        note.supersedes, note.created));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

namespace {

// Steps every row: a database error ends the read at once; a Corrupt row is
// remembered and reported after the last row. Never a partial list.
template <class... Args>
StoreResult<std::vector<Annotation>> read_annotation_list(Connection& connection, const std::string& sql,
                                                          const Args&... args) {
  KESTRABEL_TRY(auto statement, connection.prepare(sql));
  KESTRABEL_TRY_VOID(statement.bind_all(args...));
  std::vector<Annotation> notes;
  std::optional<StoreError> corrupt;
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) break;
    auto note = read_annotation_row(statement);
    if (note.ok()) {
      notes.push_back(std::move(note).value());
    } else if (note.error().kind() == StoreError::Kind::Corrupt) {
      // Of several Corrupt rows the first is kept. Reading goes on because a later database error
      // takes precedence: a good row, a Corrupt one, then a failing step returns the step's error.
      if (!corrupt) corrupt = std::move(note).error();
    } else {
      return fail(std::move(note).error());
    }
  }
  if (corrupt) return fail(std::move(*corrupt));
  return notes;
}

}  // namespace

StoreResult<std::vector<Annotation>> load_comparison_annotations(Connection& connection,
                                                                 std::string_view decision_id,
                                                                 std::string_view candidate_a,
                                                                 std::string_view candidate_b) {
  // The same order as at insertion; without it, asking for (b, a) would miss notes stored as (a,
  // b).
  const auto [left, right] = canonical_pair(candidate_a, candidate_b);
  // If n2 supersedes n1 and n3 supersedes n2, only n3 is listed; if n2 and n3 both supersede n1,
  // both are. The subquery must drop NULLs, since NOT IN over a set containing NULL is never true
  // and the list would be empty. Notes of every criterion version are included.
  return read_annotation_list(
      connection,
      std::string("SELECT ") + kAnnotationColumns +
          " FROM annotations WHERE decision_id = ?1 AND subject_kind = 'COMPARISON'"
          " AND pair_left = ?2 AND pair_right = ?3"
          " AND id NOT IN (SELECT supersedes FROM annotations WHERE decision_id = ?1 AND pair_left = ?2"
          " AND pair_right = ?3 AND supersedes IS NOT NULL)"
          " ORDER BY created_at DESC, id ASC",
      decision_id, left, right);
}

// Superseded notes count as well. The pairs are in canonical_pair order, so a caller has to order
// its ids the same way before looking one up.
StoreResult<std::set<std::pair<std::string, std::string>>> comparison_note_pairs(Connection& connection,
                                                                                std::string_view decision_id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT DISTINCT pair_left, pair_right FROM annotations"
                                                   " WHERE decision_id = ?1 AND subject_kind = 'COMPARISON'"
                                                   " AND pair_left IS NOT NULL AND pair_right IS NOT NULL"));
  KESTRABEL_TRY_VOID(statement.bind_all(decision_id));
  std::set<std::pair<std::string, std::string>> pairs;
  while (true) {
    KESTRABEL_TRY(bool row, statement.step());
    if (!row) return pairs;
    KESTRABEL_TRY(std::string left, statement.text(0));
    KESTRABEL_TRY(std::string right, statement.text(1));
    pairs.emplace(std::move(left), std::move(right));
  }
}

StoreResult<std::vector<Annotation>> load_candidate_annotations(Connection& connection,
                                                                std::string_view decision_id,
                                                                std::string_view candidate_id) {
  return read_annotation_list(
      connection,
      std::string("SELECT ") + kAnnotationColumns +
          " FROM annotations WHERE decision_id = ?1 AND candidate_id = ?2"
          " AND id NOT IN (SELECT supersedes FROM annotations WHERE decision_id = ?1 AND candidate_id = ?2"
          " AND supersedes IS NOT NULL)"
          " ORDER BY created_at DESC, id ASC",
      decision_id, candidate_id);
}

// Walks from the head back through supersedes, then reverses: n3 over n2 over n1 gives n1, n2, n3.
// An unknown head gives an empty list, and an id with no row ends the walk with what was found.
StoreResult<std::vector<Annotation>> annotation_chain(Connection& connection, std::string_view head_id) {
  std::vector<Annotation> chain;
  std::set<std::string> visited;
  std::optional<std::string> current(head_id);
  while (current) {
    // Ends a cycle: if n1 and n2 supersede each other, starting at n1 reads each once and returns
    // n2, n1.
    if (!visited.insert(*current).second) break;
    KESTRABEL_TRY(std::optional<Annotation> note, load_annotation(connection, *current));
    if (!note) break;
    // Taken before the note is moved into the chain, which would leave its fields unspecified.
    current = note->supersedes;
    chain.push_back(std::move(*note));
  }
  return std::vector<Annotation>(chain.rbegin(), chain.rend());
}

StoreResult<std::optional<std::string>> load_annotation_decision(Connection& connection, std::string_view id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT decision_id FROM annotations WHERE id = ?1"));
  KESTRABEL_TRY_VOID(statement.bind_all(id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<std::string>();
  KESTRABEL_TRY(std::string decision, statement.text(0));
  return std::optional<std::string>(std::move(decision));
}

// An empty answer means that no note names this id, which is also the case for an unknown id.
// Should several notes supersede it, which one is returned is not fixed, as the query has no
// order.
StoreResult<std::optional<std::string>> find_superseding_annotation(Connection& connection, std::string_view id) {
  KESTRABEL_TRY(auto statement, connection.prepare("SELECT id FROM annotations WHERE supersedes = ?1 LIMIT 1"));
  KESTRABEL_TRY_VOID(statement.bind_all(id));
  KESTRABEL_TRY(bool row, statement.step());
  if (!row) return std::optional<std::string>();
  KESTRABEL_TRY(std::string superseding, statement.text(0));
  return std::optional<std::string>(std::move(superseding));
}

}  // namespace kestrabel::store
