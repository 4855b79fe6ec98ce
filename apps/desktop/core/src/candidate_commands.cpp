// The commands that change one decision's candidates.

#include "handler_kit.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/store/attributes.hpp"
#include "kestrabel/store/candidates.hpp"

namespace kestrabel::core::kit {

namespace {

using records::AttributeValue;
using records::AttrValue;
using records::Command;
using records::ReviewState;

// Wraps plain text in the variant that attribute commands carry; the text is moved in, not copied
// again.
AttrValue text_value(std::string text) {
  AttrValue value;
  value.value = AttrValue::Text{std::move(text)};
  return value;
}

// A handler that reads `decision` and builds its command from the rest.
template <class Build>
CommandRow candidate_row(std::string_view name, Build build) {
  // The lambda keeps its own copy of build, because the row outlives this call. Workspace,
  // decision and the remaining arguments are read in that order, and the first failure returns
  // before anything is recorded.
  return row(name, [build](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    KESTRABEL_TRY(auto op, build(a));
    return record_and_view(s, *ws, decision, Command{std::move(op)});
  });
}

// Sets the fact as the person's own, or overrides a fact that came from
// elsewhere; the look and the record happen in one hold of the lock, so
// nothing changes the fact in between.
Result<void> set_text_attribute(WorkspaceState& ws, const std::string& decision, const std::string& candidate,
                                const std::string& key, const std::string& text) {
  KESTRABEL_TRY(auto held, ws.lock());
  // A failed load ends the command here. A fact that does not exist is no failure: current stays
  // empty and the else branch below sets it.
  KESTRABEL_TRY(std::optional<AttributeValue> current,
                text_of(store::load_attribute_value(held.store(), candidate, key)));
  Command command;
  // Only an existing fact from another source is overridden. A missing fact, or one the person
  // already set, is written whole with source User.
  if (current && current->source != records::ValueSource::User) {
    command.op = Command::OverrideAttribute{candidate, key, text_value(text)};
  } else {
    AttributeValue fact;
    fact.value = text_value(text);
    fact.source = records::ValueSource::User;
    // Confirmed from the start, so confirm_candidate, which picks only Unreviewed facts, passes it
    // over.
    fact.review_state = ReviewState::Confirmed;
    command.op = Command::SetAttribute{candidate, key, std::move(fact)};
  }
  // Still under the lock taken above, which is released on return, before the caller builds its
  // reply.
  KESTRABEL_TRY_VOID(text_of(oplog::record_command(held.store(), decision, std::move(command))));
  return ok_result;
}

}  // namespace

std::vector<CommandRow> candidate_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(candidate_row("add_candidate", [](const Args& a) -> Result<Command::AddCandidate> {
    KESTRABEL_TRY(std::string title, a.text("title"));
    // The id is made here and not taken from the caller, and only once the title has been read.
    return Command::AddCandidate{store::new_candidate_id(), std::move(title)};
  }));
  rows.push_back(candidate_row("update_candidate", [](const Args& a) -> Result<Command::UpdateCandidate> {
    // The operation carries all the editable fields together, so a caller that changes one sends
    // the others as well. Title and notes are read as required text, subtitle and content as
    // optional.
    Command::UpdateCandidate op;
    KESTRABEL_TRY(op.candidate, a.text("candidate"));
    KESTRABEL_TRY(op.title, a.text("title"));
    KESTRABEL_TRY(op.subtitle, a.optional_text("subtitle"));
    KESTRABEL_TRY(op.notes, a.text("notes"));
    KESTRABEL_TRY(op.content, a.optional_text("content"));
    return op;
  }));
  rows.push_back(candidate_row("set_candidate_status", [](const Args& a) -> Result<Command::SetStatus> {
    KESTRABEL_TRY(std::string candidate, a.text("candidate"));
    KESTRABEL_TRY(records::Status status, a.required<records::Status>("status"));
    return Command::SetStatus{std::move(candidate), status};
  }));
  rows.push_back(candidate_row("set_candidate_archived", [](const Args& a) -> Result<Command::SetArchived> {
    KESTRABEL_TRY(std::string candidate, a.text("candidate"));
    KESTRABEL_TRY(bool archived, a.boolean("archived"));
    return Command::SetArchived{std::move(candidate), archived};
  }));
  rows.push_back(candidate_row("set_candidates_archived", [](const Args& a) -> Result<Command::SetArchivedEach> {
    KESTRABEL_TRY(std::vector<std::string> candidates, a.text_list("candidates"));
    KESTRABEL_TRY(bool archived, a.boolean("archived"));
    // The whole list becomes one command with the same flag for each id, so it is recorded as a
    // single step. Ids are taken as given: one listed twice gives two entries.
    Command::SetArchivedEach op;
    for (auto& id : candidates) op.states.emplace_back(std::move(id), archived);
    return op;
  }));
  // Not a candidate_row, because the choice between setting and overriding depends on the stored
  // fact, and a build function sees only the arguments.
  rows.push_back(row("set_text_attribute", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    KESTRABEL_TRY(std::string candidate, a.text("candidate"));
    KESTRABEL_TRY(std::string key, a.text("key"));
    KESTRABEL_TRY(std::string text, a.text("text"));
    KESTRABEL_TRY_VOID(set_text_attribute(*ws, decision, candidate, key, text));
    return view_reply(s, *ws, decision);
  }));
  rows.push_back(candidate_row("remove_text_attribute", [](const Args& a) -> Result<Command::RemoveAttribute> {
    KESTRABEL_TRY(std::string candidate, a.text("candidate"));
    KESTRABEL_TRY(std::string key, a.text("key"));
    return Command::RemoveAttribute{std::move(candidate), std::move(key)};
  }));
  rows.push_back(candidate_row("confirm_attribute", [](const Args& a) -> Result<Command::SetReviewState> {
    KESTRABEL_TRY(std::string candidate, a.text("candidate"));
    KESTRABEL_TRY(std::string key, a.text("key"));
    return Command::SetReviewState{std::move(candidate), std::move(key), ReviewState::Confirmed};
  }));
  // Confirms the candidate's open facts in one step. It reads the store to find them, so it too is
  // written out in full and not as a candidate_row.
  rows.push_back(row("confirm_candidate", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    KESTRABEL_TRY(std::string candidate, a.text("candidate"));
    // The id is copied, not moved, since the load below still needs it.
    Command::SetReviewStateEach op{candidate, {}};
    {
      // The inner block ends the hold on the lock before either reply function is called; op
      // carries the findings out of it.
      KESTRABEL_TRY(auto held, ws->lock());
      KESTRABEL_TRY(store::Candidate loaded, text_of(store::load_candidate(held.store(), candidate)));
      for (const auto& [key, fact] : loaded.attributes) {
        // Overridden facts and those already reviewed are left alone. Of three facts, one
        // overridden, one Confirmed and one Unreviewed, only the last is added.
        if (!fact.user_override && fact.review_state == ReviewState::Unreviewed) {
          op.states.emplace_back(key, ReviewState::Confirmed);
        }
      }
    }
    // Nothing is left to confirm, so the view is returned without recording an empty step.
    // Confirming the same candidate twice therefore records once.
    if (op.states.empty()) return view_reply(s, *ws, decision);
    return record_and_view(s, *ws, decision, Command{std::move(op)});
  }));
  return rows;
}

}  // namespace kestrabel::core::kit
