/*
 * Carries a request to judge from the first knock at a host to a held session. offered_at only
 * asks what is on offer and leaves session and waiting request alone. join_host knocks, sends the
 * sealed request, checks the host's reveal and stores a waiting request; admitted_yet is then
 * called until that request is admitted, fails or is given up. Waiting request and session sit
 * behind separate locks, neither held while admitted_yet talks to the host, so it checks
 * afterwards that its attempt is still the current one.
 */
#include "kestrabel/core/joining/joining.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/core/joining/session.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join/pairing.hpp"
#include "kestrabel/network/pairing_keys.hpp"
#include "kestrabel/network/reply_debug.hpp"
#include "kestrabel/network/request.hpp"
#include "kestrabel/network/sealed.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::core::joining {

namespace {

using network::JoinError;
using network::Stepped;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string shown(const JoinError& error) { return network::show_join_error(error); }

// Takes brackets off both ends: "[::1]" becomes "::1", the form that the address parser needs.
std::string without_brackets(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return std::string(host);
}

// Blocks the calling thread until the step has been answered, which is why the client can be
// passed by reference: the caller keeps it alive meanwhile.
Result<network::Stepped, JoinError> step(JoinedState& state, network::HostClient& client, const std::string& base,
                                         network::Step s) {
  return state.runtime.run(network::post_step(client, base, std::move(s)));
}

// The peer secret of an admission: one JSON string of standard base64 of
// exactly 32 bytes.
Result<network::Secret32, JoinError> read_peer_secret(std::string_view plaintext) {
  auto text = json::read_body<std::string>(plaintext);
  if (!text) return fail(JoinError::unexpected(text.error().message()));
  // Worded as the reader words an error raised while reading the string.
  const json::Place place{1, plaintext.size()};
  // 32 bytes take 44 base64 characters. The size is checked before the span is built, as a span of
  // fixed size covers 32 bytes whatever the vector holds.
  auto bytes = network::decode_base64(*text);
  if (!bytes) return fail(JoinError::unexpected(json::Error("that is not base64", place).message()));
  if (bytes->size() != network::Secret32::kSize) {
    return fail(JoinError::unexpected(json::Error("that is not a peer secret", place).message()));
  }
  return network::Secret32(std::span<const std::uint8_t, network::Secret32::kSize>(bytes->data(), network::Secret32::kSize));
}

}  // namespace

bool is_own_host(const network::Where& at, const OwnHost& own) {
  if (!own.hosting_port) return false;
  const std::optional<std::uint16_t> port = own.hosting_port();
  if (!port || *port != at.port) return false;
  const std::string host = without_brackets(at.host);
  if (ascii_lower(host) == "localhost") return true;
  boost::system::error_code ec;
  const auto v4 = boost::asio::ip::make_address_v4(host, ec);
  if (!ec && v4.to_bytes()[0] == 127) return true;
  const auto v6 = boost::asio::ip::make_address_v6(host, ec);
  // An address with a scope, such as ::1%2, does not pass this test.
  if (!ec && v6.is_loopback() && v6.scope_id() == 0) return true;
  if (own.local_address) {
    if (auto local = own.local_address(); local && *local == host) return true;
  }
  return false;
}

// Each stage needs the one before: the knock yields the exchange and the session keys, the enquiry
// is sealed with those keys and the list is opened with them. None of it is kept, so join_host has
// to knock anew.
Result<std::vector<network::Offer>> offered_at(JoinedState& state, const OwnHost& own, const network::Where& at,
                                               const std::string& code) {
  if (is_own_host(at, own)) return fail(std::string(kOwnHost));
  auto client = std::make_shared<network::HostClient>(state.runtime.executor());
  const std::string base = network::host_url(at.host, at.port);
  auto knocked = state.runtime.run(network::knock_host(*client, base, code));
  if (!knocked) return fail(shown(knocked.error()));
  auto sealed = network::seal(knocked->pending.keys, network::enquiry_text);
  if (!sealed) return fail(shown(sealed.error()));
  auto answer = step(state, *client, base, network::Step{network::Step::WhatIsOffered{knocked->exchange, *sealed}});
  if (!answer) return fail(shown(answer.error()));
  if (const auto* refused = std::get_if<Stepped::Refused>(&answer->value)) {
    return fail(shown(network::refusal_kind_text(refused->because)));
  }
  const auto* offered = std::get_if<Stepped::Offered>(&answer->value);
  if (offered == nullptr) {
    return fail(shown(JoinError::unexpected("expected what is on offer, got " + network::show_stepped(*answer))));
  }
  auto list = network::open_sealed(knocked->pending.keys, offered->sealed);
  if (!list) return fail(shown(list.error()));
  auto offers = network::read_offers(as_text(*list));
  if (!offers) return fail(shown(JoinError::unexpected(offers.error().message())));
  return std::move(*offers);
}

// Both local checks come before the current session is ended, so the program's own address or an
// empty name leaves that session as it was. Once it has ended, it is not restored if a later step
// fails.
Result<Confirming> join_host(JoinedState& state, GatheredLink* gathered, const OwnHost& own,
                             const network::Instance& instance, const network::Where& at, const std::string& decision,
                             const std::vector<network::Sense>& senses, const std::string& code) {
  if (is_own_host(at, own)) return fail(std::string(kOwnHost));
  if (instance.name.empty()) return fail(std::string(kNeedsName));
  network::Judge judge{instance.id, instance.name, network::JudgeKind::Person, senses, 1};

  KESTRABEL_TRY_VOID(end_joined_session(state, gathered));
  const std::string base = network::host_url(at.host, at.port);
  // Looked up by base, the URL made of host and port, under which admitted_yet stores the seat key
  // after an admission.
  KESTRABEL_TRY(std::optional<network::Secret32> earlier, find_seat_key(state, base));

  auto client = std::make_shared<network::HostClient>(state.runtime.executor());
  auto knocked = state.runtime.run(network::knock_host(*client, base, code));
  if (!knocked) return fail(shown(knocked.error()));

  network::Request request{decision, judge, instance, network::encode_base64(knocked->pending.judge_nonce.bytes()),
                           std::nullopt};
  if (earlier) {
    // The proof is computed from the seat key of this knock and the earlier one. The request
    // carries the proof, not the earlier key.
    request.previous = network::encode_base64(network::rejoin_proof(knocked->pending.keys.seat_key, *earlier).bytes());
  }
  auto sealed = network::seal(knocked->pending.keys, network::write_request(request));
  if (!sealed) return fail(shown(sealed.error()));
  auto answer = step(state, *client, base, network::Step{network::Step::Offer{knocked->exchange, *sealed}});
  if (!answer) return fail(shown(answer.error()));
  if (const auto* refused = std::get_if<Stepped::Refused>(&answer->value)) {
    return fail(shown(network::refusal_kind_text(refused->because)));
  }
  const auto* showing = std::get_if<Stepped::Showing>(&answer->value);
  if (showing == nullptr) {
    return fail(
        shown(JoinError::unexpected("expected to be put on the host's screen, got " + network::show_stepped(*answer))));
  }
  // The reveal is checked against this knock and this decision, and a failed check ends the join
  // before any digits reach the person.
  auto digits = network::check_reveal(knocked->pending, decision, showing->sealed);
  if (!digits) return fail(shown(digits.error()));
  if (digits->empty()) return fail(std::string(kNoDigits));

  // The attempt is built only now because knocked is moved into it, and its keys and exchange were
  // needed up to the check above.
  auto attempt = std::make_shared<JoinAttempt>();
  attempt->at = at;
  attempt->base = base;
  attempt->client = client;
  attempt->knocked = std::move(*knocked);
  {
    KESTRABEL_TRY(auto kept, attempt->judge.lock());
    *kept = judge;
  }
  {
    // Storing a new value gives up a request still waiting: admitted_yet compares attempt pointers
    // and finds that its own is no longer there.
    KESTRABEL_TRY(auto waiting, state.waiting_request.lock());
    *waiting = WaitingRequest{decision, attempt};
  }
  return Confirming{std::move(*digits), decision, at};
}

Result<Admitted> admitted_yet(JoinedState& state, GatheredLink* gathered) {
  WaitingRequest asked;
  {
    // Copied out so that the lock is free during the exchange. The shared attempt stays alive even
    // if another call replaces the request.
    KESTRABEL_TRY(auto waiting, state.waiting_request.lock());
    if (!*waiting) return fail(std::string(kNoWaitingRequest));
    asked = **waiting;
  }
  const JoinAttempt& attempt = *asked.attempt;

  // The outcome: still waiting (nothing), admitted (a session) or a failure.
  Result<std::shared_ptr<JoinedSession>, JoinError> outcome = std::shared_ptr<JoinedSession>();
  auto answer = step(state, *attempt.client, attempt.base, network::Step{network::Step::Await{attempt.knocked.exchange}});
  if (!answer) {
    outcome = fail(answer.error());
  } else if (std::holds_alternative<Stepped::Waiting>(answer->value)) {
  } else if (const auto* refused = std::get_if<Stepped::Refused>(&answer->value)) {
    outcome = fail(network::refusal_kind_text(refused->because));
  } else if (const auto* admitted = std::get_if<Stepped::Admitted>(&answer->value)) {
    // The lambda lets each failed step return early into outcome instead of out of the function,
    // so the waiting request is still cleared below.
    outcome = [&]() -> Result<std::shared_ptr<JoinedSession>, JoinError> {
      std::optional<network::Judge> judge;
      {
        auto kept = asked.attempt->judge.lock();
        if (!kept) return fail(JoinError::unexpected(kept.error()));
        judge = **kept;
      }
      if (!judge) return fail(JoinError::unexpected("admitted without having offered"));
      const network::SessionKeys& keys = attempt.knocked.pending.keys;
      std::optional<network::Secret32> peer_secret;
      if (admitted->peer) {
        // A peer secret may be absent, but one that is present and cannot be read fails the whole
        // admission.
        KESTRABEL_TRY(std::vector<std::uint8_t> plaintext, network::open_sealed(keys, *admitted->peer));
        KESTRABEL_TRY(network::Secret32 secret, read_peer_secret(as_text(plaintext)));
        peer_secret = secret;
      }
      KESTRABEL_TRY(std::vector<std::uint8_t> welcome_text, network::open_sealed(keys, admitted->sealed));
      auto welcome = network::read_reply_body(as_text(welcome_text));
      if (!welcome) return fail(JoinError::unexpected(welcome.error().message()));
      const auto* joined = std::get_if<network::Reply::Joined>(&welcome->value);
      if (joined == nullptr) {
        return fail(JoinError::unexpected("expected a welcome, got " + network::show_reply(*welcome)));
      }
      auto session = std::make_shared<JoinedSession>();
      session->link = network::JoinedSession{attempt.base, joined->token, asked.decision, keys, peer_secret};
      session->client = attempt.client;
      session->at = attempt.at;
      session->judge = std::move(*judge);
      session->granted = joined->senses;
      session->criterion = joined->criterion;
      session->criterion_version = joined->criterion_version;
      return session;
    }();
  } else {
    outcome = fail(JoinError::unexpected("expected an answer, got " + network::show_stepped(*answer)));
  }

  // Done while the request still waits: if the key cannot be kept, the function returns here with
  // the waiting request in place.
  if (outcome && *outcome) KESTRABEL_TRY_VOID(keep_seat_key(state, attempt.base, attempt.knocked.pending.keys.seat_key));

  Admitted result;
  {
    KESTRABEL_TRY(auto waiting, state.waiting_request.lock());
    // Tested before the outcome is acted on, so a late answer to an abandoned attempt cannot clear
    // a newer request or install its session.
    if (!*waiting || (*waiting)->attempt != asked.attempt) {
      result.state = Admitted::State::given_up;
      return result;
    }
    if (!outcome) {
      // A failed outcome, a lost connection included, ends the waiting; unless a new join is made,
      // the next call reports kNoWaitingRequest.
      waiting->reset();
      return fail(shown(outcome.error()));
    }
    if (!*outcome) return result;  // still waiting
    waiting->reset();
  }
  std::shared_ptr<JoinedSession> session = std::move(*outcome);
  // The gathered link is told before the session becomes visible in the state.
  if (gathered != nullptr) gathered->add_joined(session->decision(), session->link.peer_secret, session);
  {
    KESTRABEL_TRY(auto held, state.session.lock());
    *held = session;
  }
  result.state = Admitted::State::in;
  result.decision = session->decision();
  result.at = session->at;
  result.criterion = session->criterion;
  result.criterion_version = session->criterion_version;
  // Lists what was asked for but not granted, in the order asked: with text and image asked and
  // only text granted, it holds image.
  for (network::Sense asked_sense : session->judge.senses) {
    if (std::find(session->granted.begin(), session->granted.end(), asked_sense) == session->granted.end()) {
      result.withheld.push_back(asked_sense);
    }
  }
  return result;
}

Result<void> leave(JoinedState& state, GatheredLink* gathered) { return end_joined_session(state, gathered); }

std::string write_confirming(const Confirming& c) {
  json::Writer w;
  w.begin_object();
  w.member("digits", c.digits);
  w.member("decision", c.decision);
  w.member("at", c.at);
  w.end_object();
  return w.take();
}

// Only the in state carries a joined object; a request still waiting gives {"state":"waiting"} and
// nothing more.
std::string write_admitted(const Admitted& a) {
  json::Writer w;
  w.begin_object();
  switch (a.state) {
    case Admitted::State::waiting: w.member("state", std::string_view("waiting")); break;
    case Admitted::State::given_up: w.member("state", std::string_view("given_up")); break;
    case Admitted::State::in:
      w.member("state", std::string_view("in"));
      w.key("joined");
      w.begin_object();
      w.member("decision", a.decision);
      w.member("at", a.at);
      w.member("criterion", a.criterion);
      w.member("criterion_version", a.criterion_version);
      w.member("withheld", a.withheld);
      w.end_object();
      break;
  }
  w.end_object();
  return w.take();
}

}  // namespace kestrabel::core::joining
