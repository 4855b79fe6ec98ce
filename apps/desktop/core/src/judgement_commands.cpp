// Recording answers given in the window: record_choice and skip_comparison
// run the operation log's steps themselves in one transaction, because the
// consumption of the pair's pending opens and the judgement provenance must
// commit or roll back together with the answer.

#include "handler_kit.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/oplog/evidence.hpp"
#include "kestrabel/oplog/record.hpp"
#include "kestrabel/oplog/validate.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/pending_opens.hpp"
#include "kestrabel/store/provenance.hpp"

namespace kestrabel::core::kit {

namespace {

using records::Command;

// An opening at most this old when the answer is given is evidence of it.
constexpr std::int64_t kInPlaceWindowMs = 300'000;

// One answer as the window sent it, kept whole because both the logged command and the provenance
// are built from it.
struct Choice {
  std::string decision;
  std::string left;
  std::string right;
  std::optional<std::string> winner;
  bool blind = false;
  bool in_place = false;
  std::optional<std::string> position_a;
  std::vector<store::SideViewing> sides;
};

// Takes the workspace lock only so that a lock that cannot be had fails the command before an id
// is made. The lock is released on return, which record_answer needs, since it takes the same lock
// again.
Result<std::string> new_event_id_unpoisoned(WorkspaceState& ws) {
  KESTRABEL_TRY(auto held, ws.lock());
  return store::new_event_id();
}

// Runs as the finish step of record_answer, inside its transaction, so the deletion of the opens
// and the provenance row stand or fall with the answer.
store::StoreResult<void> attach_judgement_provenance(store::Connection& db, const Choice& choice, std::int64_t now,
                                                     const std::string& event_id) {
  // Loaded before the deletion below, which would leave nothing to read. With now at 1,000,000 the
  // window starts at 700,000.
  KESTRABEL_TRY(std::vector<store::PendingOpen> recent,
                store::load_pending_opens_since(db, choice.decision, choice.left, choice.right,
                                                now - kInPlaceWindowMs));
  // Deletes the pair's opens of every age, not just the recent ones, so an opening too old to be
  // evidence here is not left for a later answer either.
  KESTRABEL_TRY_VOID(store::delete_pending_opens(db, choice.decision, choice.left, choice.right));

  store::JudgementProvenance provenance;
  provenance.position_a = choice.position_a;
  provenance.sides = choice.sides;
  for (auto& open : recent) {
    // An open at 940,000 answered at 1,000,000 lasted 60,000 ms. If the clock was set back in
    // between, the difference is negative and is stored as 0.
    std::int64_t duration = now - open.opened_at;
    provenance.in_place.push_back(store::OpenedInPlace{std::move(open.candidate_id), std::move(open.media_id),
                                                       open.opened_at, duration < 0 ? 0 : duration});
  }
  // Read after the answer has been applied on the same connection, so the snapshot is taken from
  // the store as the answer left it.
  KESTRABEL_TRY(json::Value evidence, oplog::history_evidence(db, choice.left, choice.right));
  provenance.evidence_snapshot = std::move(evidence);
  return store::insert_judgement_provenance(db, event_id, provenance);
}

// Validation, then one transaction: the answer applied and logged (the redo
// stack discarded), then `finish` (provenance or the pending opens' deletion),
// then COMMIT. Any failure rolls all of it back.
template <class Finish>
Result<void> record_answer(WorkspaceState& ws, const std::string& decision, const Command& command, Finish finish) {
  // Held until the function returns, so no other holder of the workspace lock can change the store
  // between validation and commit.
  KESTRABEL_TRY(auto held, ws.lock());
  store::Connection& db = held.store();
  // Read once and handed to finish, so the window and the durations are measured from the same
  // instant.
  std::int64_t now = now_millis();
  // Checked before the transaction begins, so a rejected command has nothing to roll back.
  KESTRABEL_TRY_VOID(text_of(oplog::validate_command(db, decision, command)));
  auto begun = store::Transaction::begin(db);
  if (!begun) return fail(error_text(store::StoreError(std::move(begun).error())));
  // The early returns below make no rollback call of their own: they rely on tx going out of scope
  // uncommitted.
  store::Transaction tx = std::move(begun).value();
  KESTRABEL_TRY_VOID(text_of(oplog::apply_and_log(db, decision, command)));
  KESTRABEL_TRY_VOID(text_of(finish(db, now)));
  auto committed = tx.commit();
  if (!committed) {
    tx.rollback();
    return fail(error_text(store::StoreError(std::move(committed).error())));
  }
  return ok_result;
}

Answer record_choice(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  Choice choice;
  KESTRABEL_TRY(choice.decision, a.text("decision"));
  KESTRABEL_TRY(choice.left, a.text("left"));
  KESTRABEL_TRY(choice.right, a.text("right"));
  KESTRABEL_TRY(choice.winner, a.optional_text("winner"));
  KESTRABEL_TRY(choice.blind, a.boolean("blind"));
  KESTRABEL_TRY(choice.in_place, a.boolean("inPlace"));
  KESTRABEL_TRY(choice.position_a, a.optional_text("positionA"));
  KESTRABEL_TRY(auto sides, a.optional<std::vector<store::SideViewing>>("sides"));
  if (sides) choice.sides = std::move(*sides);

  // Made ahead of the transaction because the logged event and its provenance row must carry the
  // same id.
  KESTRABEL_TRY(std::string event_id, new_event_id_unpoisoned(*ws));
  Command::RecordPreference op;
  op.event = event_id;
  op.left = choice.left;
  op.right = choice.right;
  // A missing winner means a tie. A skipped pair does not come through here but through
  // skip_comparison.
  op.outcome = choice.winner ? records::Outcome::preferred(*choice.winner) : records::Outcome::tie();
  op.source = choice.in_place ? records::JudgementSource::JudgedInPlace : records::JudgementSource::User;
  op.blind = choice.blind;
  // The command is moved away here, so the finish step reads choice and event_id, which op only
  // copied.
  KESTRABEL_TRY_VOID(record_answer(*ws, choice.decision, Command{std::move(op)},
                                   [&](store::Connection& db, std::int64_t now) {
                                     return attach_judgement_provenance(db, choice, now, event_id);
                                   }));
  // Built after record_answer has returned and let go of the lock, so the view includes the
  // committed answer.
  return view_reply(s, *ws, choice.decision);
}

// Logs the skip as a preference event with its own outcome, but writes no provenance. The pair's
// pending opens are still deleted, so that they cannot count as evidence for a later answer to the
// same pair.
Answer skip_comparison(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string left, a.text("left"));
  KESTRABEL_TRY(std::string right, a.text("right"));
  KESTRABEL_TRY(std::string event_id, new_event_id_unpoisoned(*ws));
  Command::RecordPreference op;
  op.event = event_id;
  op.left = left;
  op.right = right;
  op.outcome = records::Outcome::skip();
  op.source = records::JudgementSource::User;
  KESTRABEL_TRY_VOID(record_answer(*ws, decision, Command{std::move(op)}, [&](store::Connection& db, std::int64_t) {
    return store::delete_pending_opens(db, decision, left, right);
  }));
  return view_reply(s, *ws, decision);
}

}  // namespace

std::vector<CommandRow> judgement_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(row("record_choice", record_choice));
  rows.push_back(row("skip_comparison", skip_comparison));
  // Has no extra step to commit along with the command, so it goes through record_and_view instead
  // of record_answer.
  rows.push_back(row("retire_event", [](AppStates& s, const Args& a) -> Answer {
    KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
    KESTRABEL_TRY(std::string decision, a.text("decision"));
    KESTRABEL_TRY(std::string event, a.text("eventId"));
    return record_and_view(s, *ws, decision,
                           Command{Command::RetireEvent{std::move(event), records::RetireReason::UserWithdrawn}});
  }));
  return rows;
}

}  // namespace kestrabel::core::kit
