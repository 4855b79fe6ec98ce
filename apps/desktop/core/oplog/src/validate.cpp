/*
 * Decides whether a command may run against a decision, and answers with a readable sentence when
 * it may not. validate_command picks the checks by the command's type; the helpers above it judge
 * texts, requirements, answers and notes, and confirm that ids belong to the decision. Content
 * that breaks a rule is answered as refused, while a candidate the decision does not hold is
 * answered as not found. One CandidateIds serves a whole validate_command call, so a command
 * naming many candidates does not run a query for each.
 */
#include "kestrabel/oplog/validate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestrabel/store/annotations.hpp"
#include "kestrabel/store/events.hpp"
#include "sql.hpp"

namespace kestrabel::oplog {

namespace {

using records::AnnotationSubject;

// Unicode White_Space: U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028,
// 2029, 202F, 205F, 3000.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `at` and its length; a malformed byte reads as
// itself (never white space) with length 1.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 1;
  char32_t value = lead;
  // The lead byte gives the length and the top bits of the value; each continuation byte then adds
  // six bits. For E3 80 80 the lead leaves 3, and two shifts by six make it 0x3000, the
  // ideographic space, with length 3.
  if (lead >= 0xC0 && lead < 0xE0) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
    value = lead & 0x07u;
  } else {
    // A byte under 0x80 is its own code point. A stray continuation byte or a lead of 0xF8 and
    // above becomes U+FFFD, which is_white_space rejects, so trimming stops there.
    return {lead >= 0x80 ? char32_t{0xFFFD} : value, 1};
  }
  // A sequence cut off by the end of the text must not be read past it.
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0u) != 0x80u) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3Fu);
  }
  return {value, length};
}

// The ids of the decision's candidates: the first few looked up one by one
// (an answer names two of thousands), then, for a command that names many,
// read once whole.
class CandidateIds {
 public:
  // Keeps a reference and a view, so the connection and the text of the decision id have to
  // outlive this object.
  CandidateIds(Connection& connection, std::string_view decision_id)
      : connection_(connection), decision_id_(decision_id) {}

  // Succeeds only if the id belongs to this decision. Calls 1 to 8 each run a count; the ninth
  // loads the ids into a set, and later calls are answered from it. A repeated id uses up a lookup
  // like a new one. The set is not refreshed, so an instance must not be kept across changes to
  // the candidates.
  StoreResult<void> require(std::string_view candidate_id) {
    bool held = false;
    if (!ids_ && looked_up_ < kLookedUpOneByOne) {
      ++looked_up_;
      KESTRABEL_TRY(auto count, sql::integer(connection_,
                                             "SELECT COUNT(*) FROM candidates WHERE decision_id = ?1 AND id = ?2",
                                             decision_id_, candidate_id));
      held = count > 0;
    } else {
      if (!ids_) {
        KESTRABEL_TRY(auto ids, store::load_candidate_ids(connection_, decision_id_));
        ids_.emplace(ids.begin(), ids.end());
      }
      held = ids_->find(std::string(candidate_id)) != ids_->end();
    }
    if (!held) return fail(store::StoreError::not_found("candidate " + std::string(candidate_id)));
    return {};
  }

 private:
  static constexpr int kLookedUpOneByOne = 8;
  Connection& connection_;
  std::string_view decision_id_;
  int looked_up_ = 0;
  std::optional<std::set<std::string>> ids_;
};

store::StoreError refused(const char* sentence) { return store::StoreError::refused(sentence); }

constexpr const char* kNeedsTitle = "a candidate needs a title";

// Checks the shape only, three capitals from A to Z: GBP passes, gbp and an absent currency do
// not.
bool is_currency_code(const std::optional<std::string>& currency) {
  return currency && currency->size() == 3 &&
         std::all_of(currency->begin(), currency->end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

StoreResult<void> check_requirements(const std::vector<records::Requirement>& requirements) {
  std::set<std::string> ids;
  for (const auto& requirement : requirements) {
    if (is_blank(requirement.key) || is_blank(requirement.rule)) {
      return fail(refused("a requirement needs a rule and a fact to check it against"));
    }
    if (!ids.insert(requirement.id).second) return fail(refused("two requirements share an id"));
    if (requirement.test) {
      const auto& test = *requirement.test;
      // The finiteness test is needed beside the comparison, because NaN < 0 is false and NaN
      // would otherwise pass.
      if (!std::isfinite(test.amount) || test.amount < 0) {
        return fail(refused("a requirement's amount has to be a number of zero or more"));
      }
      const bool money = test.unit == records::RequirementUnit::Money;
      // The two facts have to agree. Money with GBP passes; Money without a currency and another
      // unit with GBP are both refused.
      if (money != is_currency_code(test.currency)) {
        return fail(refused("an amount of money needs its currency, and nothing else does"));
      }
    }
    // Declared inside the loop: a candidate may be marked against several requirements, but once
    // against each.
    std::set<std::string> marked;
    for (const auto& [candidate, mark] : requirement.marks) {
      if (!marked.insert(candidate).second) {
        return fail(refused("a candidate is marked twice against one requirement"));
      }
    }
  }
  return {};
}

StoreResult<void> check_annotation(Connection& connection, std::string_view decision_id, CandidateIds& candidates,
                                   const records::Annotation& annotation) {
  const bool time_range = std::holds_alternative<records::AnnotationLocus::TimeRange>(annotation.locus.value);
  if (is_blank(annotation.note) && !time_range) return fail(refused("a note needs something in it"));

  if (const auto* pair = std::get_if<AnnotationSubject::Comparison>(&annotation.subject.value)) {
    if (pair->left == pair->right) return fail(refused("a comparison note names two different candidates"));
    KESTRABEL_TRY_VOID(candidates.require(pair->left));
    KESTRABEL_TRY_VOID(candidates.require(pair->right));
  } else if (const auto* candidate = std::get_if<AnnotationSubject::Candidate>(&annotation.subject.value)) {
    KESTRABEL_TRY_VOID(candidates.require(candidate->candidate));
  } else if (const auto* media = std::get_if<AnnotationSubject::Media>(&annotation.subject.value)) {
    KESTRABEL_TRY_VOID(candidates.require(media->candidate));
  }

  // The rest concerns edits. Existence is tested first because the later tests read `edited`.
  if (!annotation.supersedes) return {};
  const std::string& edited_id = *annotation.supersedes;
  KESTRABEL_TRY(auto edited, store::load_annotation(connection, edited_id));
  if (!edited) return fail(refused("the note being edited is no longer there"));
  KESTRABEL_TRY(auto edited_decision, store::load_annotation_decision(connection, edited_id));
  // Wrapping the id in an optional makes a note with no known decision compare unequal, so it is
  // refused like one from another decision.
  if (edited_decision != std::optional<std::string>(decision_id)) {
    return fail(refused("a note can only supersede one in the same comparison"));
  }
  if (edited->author != annotation.author) {
    return fail(refused("a note can only supersede one written by the same party"));
  }
  if (!same_subject(edited->subject, annotation.subject)) {
    return fail(refused("a note can only supersede one about the same thing"));
  }
  KESTRABEL_TRY(auto successor, store::find_superseding_annotation(connection, edited_id));
  // A successor with this note's own id is let through, so checking the same edit again does not
  // fail on itself. A different successor is refused, which keeps edits a single chain instead of
  // a fork.
  if (successor && *successor != annotation.id) return fail(refused("that note has already been edited"));
  return {};
}

// A note named by id that belongs to another decision is treated as absent
// from this one: NotFound, so that no step of this decision reaches it.
StoreResult<void> require_own_annotation(Connection& connection, std::string_view decision_id,
                                         const std::string& annotation_id) {
  KESTRABEL_TRY(auto owner, store::load_annotation_decision(connection, annotation_id));
  // An id without an owner passes: only a note known to belong elsewhere is stopped here.
  if (owner && *owner != decision_id) return fail(store::StoreError::not_found("annotation " + annotation_id));
  return {};
}

// The nested optional separates three cases: no row passes, a row of this decision passes, and a
// row of another decision, or one whose decision is NULL, is answered as not found.
StoreResult<void> require_own_event(Connection& connection, std::string_view decision_id,
                                    const std::string& event_id) {
  KESTRABEL_TRY(auto owner,
                sql::text_row(connection, "SELECT decision_id FROM preference_events WHERE id = ?1", event_id));
  if (owner && *owner != std::optional<std::string>(decision_id)) {
    return fail(store::StoreError::not_found("event " + event_id));
  }
  return {};
}

}  // namespace

// Works on code points, not bytes, so that a multi-byte space is removed whole. The result is a
// view into `text` and is valid no longer than the text is; input of white space alone gives an
// empty view.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, length] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over at most three continuation bytes to find a lead. For "a" followed by U+3000,
    // `end` is 4 and `start` goes from 3 to 1; the three bytes there end exactly at 4, so they are
    // cut and `end` becomes 1.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u && end - start < 4) --start;
    auto [c, length] = decode_at(text, start);
    // A decoded length that does not reach `end` means the tail is not one whole character, and
    // such bytes are kept.
    if (start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

StoreResult<void> require_candidate(Connection& connection, std::string_view decision_id,
                                    std::string_view candidate_id) {
  CandidateIds ids(connection, decision_id);
  return ids.require(candidate_id);
}

// Needs no connection: it judges the answer by itself and leaves it to the caller to check that
// both candidates belong to the decision. The last test concerns Preferred outcomes alone.
StoreResult<void> check_preference(std::string_view left, std::string_view right, const records::Outcome& outcome,
                                   records::JudgementSource source) {
  if (left == right) return fail(refused("a candidate cannot be compared with itself"));
  if (source == records::JudgementSource::Inferred) {
    return fail(refused("an answer cannot be recorded as inferred: inference is derived, never given (\u00a7" "18.4)"));
  }
  if (outcome.kind == records::Outcome::Kind::Preferred && outcome.candidate != left && outcome.candidate != right) {
    return fail(refused("the preferred candidate has to be one of the two being compared"));
  }
  return {};
}

bool same_subject(const AnnotationSubject& a, const AnnotationSubject& b) {
  // Comparing the alternatives first makes the std::get calls below valid, as they throw on a
  // mismatch.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* x = std::get_if<AnnotationSubject::Comparison>(&a.value)) {
    const auto& y = std::get<AnnotationSubject::Comparison>(b.value);
    // A pair is the same in either order, so a note on (a, b) may supersede one on (b, a).
    return (x->left == y.left && x->right == y.right) || (x->left == y.right && x->right == y.left);
  }
  if (const auto* x = std::get_if<AnnotationSubject::Candidate>(&a.value)) {
    return x->candidate == std::get<AnnotationSubject::Candidate>(b.value).candidate;
  }
  // Relies on Media being the one alternative left; a further kind of subject would need its own
  // branch, or std::get would throw here.
  const auto& x = std::get<AnnotationSubject::Media>(a.value);
  const auto& y = std::get<AnnotationSubject::Media>(b.value);
  return x.candidate == y.candidate && x.media == y.media;
}

StoreResult<void> validate_command(Connection& connection, std::string_view decision_id, const Command& command) {
  CandidateIds candidates(connection, decision_id);
  using C = Command;
  // The branch is chosen at compile time from the op's type. A type without a branch reaches the
  // final return and passes, so a new command that needs checking has to be given one.
  return std::visit(
      [&](const auto& op) -> StoreResult<void> {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, C::AddCandidate>) {
          if (is_blank(op.title)) return fail(refused(kNeedsTitle));
        } else if constexpr (std::is_same_v<Op, C::RemoveCandidate> || std::is_same_v<Op, C::SetStatus> ||
                             std::is_same_v<Op, C::SetReviewStateEach> || std::is_same_v<Op, C::SetArchived> ||
                             std::is_same_v<Op, C::OverrideAttribute> || std::is_same_v<Op, C::RemoveAttribute> ||
                             std::is_same_v<Op, C::SetReviewState> || std::is_same_v<Op, C::SetAttribute>) {
          return candidates.require(op.candidate);
        } else if constexpr (std::is_same_v<Op, C::UpdateCandidate>) {
          KESTRABEL_TRY_VOID(candidates.require(op.candidate));
          if (is_blank(op.title)) return fail(refused(kNeedsTitle));
        } else if constexpr (std::is_same_v<Op, C::RecordReading>) {
          if (op.blocks.empty()) return fail(refused("there was nothing in that document to record"));
        } else if constexpr (std::is_same_v<Op, C::PlaceBlocks>) {
          if (op.placements.empty()) return fail(refused("nothing was moved"));
          for (const auto& placement : op.placements) {
            for (const auto& holder : placement.held_by) KESTRABEL_TRY_VOID(candidates.require(holder.candidate));
          }
        } else if constexpr (std::is_same_v<Op, C::AddInterpreted>) {
          if (op.candidates.empty()) return fail(refused("that document produced no candidates"));
          for (const auto& interpreted : op.candidates) {
            if (is_blank(interpreted.title)) return fail(refused(kNeedsTitle));
          }
        } else if constexpr (std::is_same_v<Op, C::Import>) {
          if (op.created.empty() && op.refreshed.empty()) {
            return fail(refused("that folder held nothing new to import"));
          }
          // Created candidates are new to the decision, so only their titles are checked;
          // refreshed ones have to be there already.
          for (const auto& created : op.created) {
            if (is_blank(created.title)) return fail(refused(kNeedsTitle));
          }
          for (const auto& refreshed : op.refreshed) KESTRABEL_TRY_VOID(candidates.require(refreshed.candidate));
        } else if constexpr (std::is_same_v<Op, C::Unimport>) {
          for (const auto& id : op.removed) KESTRABEL_TRY_VOID(candidates.require(id));
          for (const auto& restored : op.restored) KESTRABEL_TRY_VOID(candidates.require(restored.candidate));
        } else if constexpr (std::is_same_v<Op, C::RemoveCandidates>) {
          for (const auto& id : op.candidates) KESTRABEL_TRY_VOID(candidates.require(id));
        } else if constexpr (std::is_same_v<Op, C::SetArchivedEach>) {
          if (op.states.empty()) return fail(refused("nothing was selected"));
          for (const auto& [id, archived] : op.states) KESTRABEL_TRY_VOID(candidates.require(id));
        } else if constexpr (std::is_same_v<Op, C::RecordPreference>) {
          // The answer's own rules come before the lookups, so a self-comparison is refused as
          // such even when the id is unknown.
          KESTRABEL_TRY_VOID(check_preference(op.left, op.right, op.outcome, op.source));
          KESTRABEL_TRY_VOID(candidates.require(op.left));
          KESTRABEL_TRY_VOID(candidates.require(op.right));
        } else if constexpr (std::is_same_v<Op, C::SetGoal>) {
          if (op.goal.kind == records::RankingGoal::Kind::Shortlist && op.goal.k == 0) {
            return fail(refused("a shortlist needs at least one place"));
          }
        } else if constexpr (std::is_same_v<Op, C::SetRequirements>) {
          return check_requirements(op.requirements);
        } else if constexpr (std::is_same_v<Op, C::RenameDecision>) {
          if (is_blank(op.name)) return fail(refused("a decision needs a name: the window has nothing else to show"));
        } else if constexpr (std::is_same_v<Op, C::Annotate>) {
          return check_annotation(connection, decision_id, candidates, op.annotation);
        } else if constexpr (std::is_same_v<Op, C::Unannotate>) {
          return require_own_annotation(connection, decision_id, op.annotation);
        } else if constexpr (std::is_same_v<Op, C::ClearAnnotation>) {
          return require_own_annotation(connection, decision_id, op.head);
        } else if constexpr (std::is_same_v<Op, C::RetireEvent> || std::is_same_v<Op, C::ReinstateEvent>) {
          return require_own_event(connection, decision_id, op.event);
        }
        return {};
      },
      command.op);
}

}  // namespace kestrabel::oplog
