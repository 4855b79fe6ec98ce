/*
 * Carries out the host's decisions on join requests, hands out the pairing code and builds
 * read-only views of exchanges and admissions. A confirmed exchange moves from Requested through
 * Seating to Granted or Denied, and admissions_lock guards each of those phase changes.
 * Confirmation releases that lock while it calls into hosting, so it looks the exchange up again
 * each time it retakes the lock. The pairing code has its own lock, code_lock.
 */
#include "kestrabel/network/host/hosting_commands.hpp"

#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/network/random.hpp"
#include "kestrabel/network/refusals.hpp"

namespace kestrabel::network {

namespace {

// Null for an unknown request or one in another phase. The pointer reaches into the exchange's
// phase, so it is good only under admissions_lock and until that phase is assigned.
Requested* waiting_request(Admissions& admissions, const std::string& request) {
  auto it = admissions.exchanges.find(request);
  if (it == admissions.exchanges.end()) return nullptr;
  return std::get_if<Requested>(&it->second.phase);
}

// Rounds down, so 2.9 seconds give 2. A `then` that is not in the past gives 0; the cast would
// otherwise turn a negative span into a huge unsigned count.
std::uint64_t whole_seconds_since(Monotonic then, Monotonic now) {
  if (now <= then) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
}

// Ends a confirmation that stops before its outcome is recorded: the
// exchange, if still Seating, is refused.
class SeatingGuard {
 public:
  SeatingGuard(HostingState& state, const std::string& request) : state_(state), request_(request) {}
  SeatingGuard(const SeatingGuard&) = delete;
  SeatingGuard& operator=(const SeatingGuard&) = delete;
  ~SeatingGuard() {
    if (!armed_) return;
    std::lock_guard lock(state_.admissions_lock);
    auto it = state_.admissions.exchanges.find(request_);
    if (it != state_.admissions.exchanges.end() && std::holds_alternative<Seating>(it->second.phase)) {
      it->second.phase = Denied{std::string(refusals::not_confirmed)};
    }
  }
  void disarm() { armed_ = false; }

 private:
  HostingState& state_;
  // Held by reference: the request text must outlive the guard.
  const std::string& request_;
  bool armed_ = true;
};

}  // namespace

void confirm_request(HostingState& state, const std::string& request) {
  std::string decision;
  std::string judge_id;
  {
    std::lock_guard lock(state.admissions_lock);
    expire_exchanges(state.admissions, state.now());
    const Requested* waiting = waiting_request(state.admissions, request);
    if (waiting == nullptr) return;
    decision = state.admissions.exchanges.at(request).decision;
    judge_id = waiting->judge.id;
  }
  // Asked without admissions_lock, so the decision and judge id it was asked for are compared
  // again below before the allowance is used.
  const auto allowance = state.hosting->holds_lease(decision, judge_id) ? kLeasedQuietAllowance : kQuietAllowance;

  Requested asked;
  {
    std::lock_guard lock(state.admissions_lock);
    Admissions& a = state.admissions;
    const Monotonic now = state.now();
    expire_exchanges(a, now);
    Requested* waiting = waiting_request(a, request);
    if (waiting == nullptr || a.exchanges.at(request).decision != decision || waiting->judge.id != judge_id) return;
    Exchange& exchange = a.exchanges.at(request);
    const NameInUse use = judge_name_in_use(a, judge_id, decision, request);
    bool blocked = use.in_use;
    for (const auto& token : use.tokens) {
      const Admission& earlier = a.admissions_by_token.at(token);
      const bool same_judge = waiting->previous && check_rejoin(exchange.session, earlier.session, *waiting->previous);
      // With an allowance of 30, an admission last seen 29.9 seconds ago counts as 29 and still
      // blocks; at 30 it no longer does. A successful rejoin check skips this wait.
      if (!same_judge && whole_seconds_since(earlier.last_seen, now) < static_cast<std::uint64_t>(allowance.count())) {
        blocked = true;
      }
    }
    if (blocked) {
      exchange.phase = Denied{std::string(refusals::name_taken)};
      return;
    }
    // Moved out first, because assigning the phase destroys the Requested that `waiting` points
    // to.
    asked = std::move(*waiting);
    // Seating claims the exchange while the lock is released: a second confirmation or a refusal
    // finds no Requested and does nothing.
    exchange.phase = Seating{judge_id, now};
    const std::string name = unique_judge_name(a.judge_names, decision, judge_id, asked.judge.identity);
    a.judge_names[decision].emplace(judge_id, name);
    asked.judge.identity = name;
  }
  // Declared before the final lock, so on an exception that lock is released before the guard's
  // destructor takes it again.
  SeatingGuard guard(state, request);

  std::optional<Reply::Joined> joined;
  std::string because;
  if (const auto question = state.hosting->read_desk_question(decision)) {
    // Copied before asked.judge is moved into the ask, as the Joined reply needs them afterwards.
    const std::vector<Sense> senses = asked.judge.senses;
    Reply reply = state.hosting->answer_ask(Ask{Ask::Join{decision, std::move(asked.judge), {}, asked.instance}},
                                            AskIdentity{judge_id, decision});
    if (const auto* refused = std::get_if<Reply::Refused>(&reply.value)) {
      because = refused->because;
    } else {
      joined = Reply::Joined{new_uuid_text(), senses, question->criterion, question->criterion_version};
    }
  } else {
    because = refusals::not_offering;
  }

  std::lock_guard lock(state.admissions_lock);
  Admissions& a = state.admissions;
  auto it = a.exchanges.find(request);
  // The exchange may have gone or changed phase while unlocked; then no outcome is recorded.
  if (it == a.exchanges.end() || !std::holds_alternative<Seating>(it->second.phase)) {
    guard.disarm();
    return;
  }
  Exchange& exchange = it->second;
  const Monotonic now = state.now();
  exchange.touched = now;
  Secret32 peer_secret;
  {
    // Nested inside admissions_lock. Code that needs both must keep this order or risk a deadlock.
    std::lock_guard secrets(state.peer_secrets_lock);
    // One secret per decision: the first confirmation to get here makes it, and later ones reuse
    // it.
    auto [held, made] = state.peer_secrets.try_emplace(decision);
    if (made) held->second = random32();
    peer_secret = held->second;
  }
  if (!joined) {
    exchange.phase = Denied{std::move(because)};
  } else {
    // Drops the judge's earlier tokens for this decision, so the new one replaces them.
    std::erase_if(a.admissions_by_token, [&](const auto& entry) {
      return entry.second.judge == judge_id && entry.second.decision == decision;
    });
    // Must come before the move below, which empties the token.
    a.admissions_by_token.emplace(joined->token, Admission{judge_id, decision, now, exchange.session, exchange.source});
    exchange.phase = Granted{std::move(*joined), peer_secret};
  }
  guard.disarm();
}

// Acts on a Requested exchange alone; one already Seating keeps its course.
void refuse_request(HostingState& state, const std::string& request) {
  std::lock_guard lock(state.admissions_lock);
  expire_exchanges(state.admissions, state.now());
  if (waiting_request(state.admissions, request) != nullptr) {
    state.admissions.exchanges.at(request).phase = Denied{std::string(refusals::not_confirmed)};
  }
}

// Replaces the code even if the present one is unspent, unlike current_code.
CodeView new_code(HostingState& state) {
  std::lock_guard lock(state.code_lock);
  state.pairing_code = new_pairing_code(state.clock);
  return {state.pairing_code.text, state.pairing_code.expiry, state.pairing_code.expiry_time};
}

CodeView current_code(HostingState& state) {
  std::lock_guard lock(state.code_lock);
  replace_if_spent(state.pairing_code, state.clock);
  return {state.pairing_code.text, state.pairing_code.expiry, state.pairing_code.expiry_time};
}

std::vector<RequestView> request_views(HostingState& state) {
  std::lock_guard lock(state.admissions_lock);
  const Monotonic now = state.now();
  expire_exchanges(state.admissions, now);
  std::vector<RequestView> out;
  for (const auto& [id, e] : state.admissions.exchanges) {
    RequestView view{id, e.decision, {}, {}, {}, 0};
    if (const auto* r = std::get_if<Requested>(&e.phase)) {
      view.judge = r->judge;
      view.digits = r->digits;
      view.phase = "requested";
      view.waiting = whole_seconds_since(r->requested_at, now);
    } else if (const auto* s = std::get_if<Seating>(&e.phase)) {
      // Just the id is left to show, since confirmation moved the judge's other details out.
      view.judge.id = s->judge;
      view.phase = "seating";
    } else if (std::holds_alternative<Granted>(e.phase)) {
      view.phase = "granted";
    } else if (std::holds_alternative<Denied>(e.phase)) {
      view.phase = "denied";
    } else {
      continue;  // only knocked
    }
    out.push_back(std::move(view));
  }
  return out;
}

std::vector<AdmittedView> admitted_views(HostingState& state) {
  std::lock_guard lock(state.admissions_lock);
  std::vector<AdmittedView> out;
  // The token, which is the map's key, is left out of the view.
  for (const auto& [token, a] : state.admissions.admissions_by_token) out.push_back({a.judge, a.decision});
  return out;
}

}  // namespace kestrabel::network
