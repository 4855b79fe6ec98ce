#pragma once

// Checking an operation against what it says and against the workspace
// before anything changes. Validation only reads; it never begins a
// transaction. Its refusals are Refused store errors whose sentence reaches
// the window unchanged; a candidate that is not the decision's is NotFound
// "candidate {id}".

#include <string_view>

#include "kestrabel/records/annotation.hpp"
#include "kestrabel/records/command.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::oplog {

using records::Command;
using store::Connection;
template <class T>
using StoreResult = store::StoreResult<T>;

// The text without white space (Unicode White_Space) at either end.
std::string_view trim_white_space(std::string_view text);
// True when nothing is left of the text once white space is trimmed.
bool is_blank(std::string_view text);

// NotFound "candidate {id}" unless the id is one of the decision's candidates
// (archived ones included); ids compare byte for byte.
StoreResult<void> require_candidate(Connection& connection, std::string_view decision_id,
                                    std::string_view candidate_id);

// The three rules of an answer, in order: no self-comparison, never given
// as inferred, a preferred candidate is one of the two.
StoreResult<void> check_preference(std::string_view left, std::string_view right, const records::Outcome& outcome,
                                   records::JudgementSource source);

// Same comparison (either order, criterion version aside), same candidate,
// or same candidate and media; subjects of different kinds never match.
bool same_subject(const records::AnnotationSubject& a, const records::AnnotationSubject& b);

// The checks of one operation, first failure wins. Besides the candidate
// checks, a note or answer named by id must not belong to another decision:
// such an id is NotFound "annotation {id}" or "event {id}" (an id that exists
// nowhere passes, as a missing row is no error when applied).
StoreResult<void> validate_command(Connection& connection, std::string_view decision_id, const Command& command);

}  // namespace kestrabel::oplog
