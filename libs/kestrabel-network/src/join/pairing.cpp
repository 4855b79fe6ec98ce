/*
 * Runs the joining side of a pairing with a host as a series of posted steps. A knock turns the
 * code into session keys, an offer sends a sealed request and yields digits to show, and an await
 * asks whether the host has let the joiner in. The KnockOutcome from the first step carries the
 * exchange token and keys that the next two need, so the order is fixed. SeatKeys links separate
 * pairings: an admission stores a seat key for the host's base, and a later offer to that base
 * proves knowledge of it.
 */
#include "kestrabel/network/join/pairing.hpp"

#include <array>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/labels.hpp"
#include "kestrabel/network/random.hpp"
#include "kestrabel/network/refusals.hpp"
#include "kestrabel/network/request.hpp"
#include "kestrabel/network/sealed.hpp"
#include "kestrabel/network/spake2.hpp"

namespace kestrabel::network {

namespace asio = boost::asio;

// Temporaries stay out of co_await expressions here: g++ 12 destroys some of
// them twice.

namespace {

// The view borrows the vector's storage, so the bytes must outlive every use of the text.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

JoinError unexpected_variant(std::string_view wanted) {
  return JoinError::unexpected("whatever answered at that address did not answer the " + std::string(wanted));
}

}  // namespace

// Runs SPAKE2 as side A: sends this side's message, finishes with the host's, and derives the
// session keys. Nothing is known about the code until the host's proof is compared at the end,
// since a different code leads to different keys. A failed finish and a proof that does not match
// give the same wrong-code refusal.
asio::awaitable<Result<KnockOutcome, JoinError>> knock_host(HostClient& client, std::string base, std::string code) {
  std::array<std::uint8_t, 64> scalar_random{};
  fill_random(scalar_random);
  Spake2Start start = spake2_start(Spake2Side::A, code, labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, scalar_random);
  // The random bytes are needed only to make the start state, so they are cleared before the first
  // wait.
  wipe(scalar_random);
  const Spake2Message joiner_message = start.message;

  Step step{Step::Knock{encode_base64(joiner_message)}};
  auto stepped = co_await post_step(client, base, std::move(step));
  if (!stepped) co_return fail(stepped.error());
  // A refusal is looked for first so that its reason reaches the caller; otherwise it would end up
  // as an unexpected answer below.
  if (const auto* refused = std::get_if<Stepped::Refused>(&stepped->value)) {
    co_return fail(refusal_kind_text(refused->because));
  }
  const auto* answered = std::get_if<Stepped::Answered>(&stepped->value);
  if (answered == nullptr) co_return fail(unexpected_variant("knock"));

  auto host_bytes = decode_base64(answered->pake);
  if (!host_bytes) co_return fail(JoinError::unexpected("that is not base64"));
  auto commitment = read_key32(answered->commitment);
  if (!commitment) co_return fail(commitment.error());
  auto proof = read_key32(answered->proof);
  if (!proof) co_return fail(proof.error());
  const JoinError wrong_code = JoinError::refused(std::string(refusals::wrong_code));
  auto spake2_key = spake2_finish(std::move(start.state), *host_bytes);
  if (!spake2_key) co_return fail(wrong_code);
  Spake2Message host_message{};
  std::copy(host_bytes->begin(), host_bytes->end(), host_message.begin());
  // Both messages and the commitment go into the derivation, so these must be the exact values
  // that were exchanged.
  const PairingKeys keys = derive_session_keys(*spake2_key, joiner_message, host_message, *commitment);
  if (!(keys.confirmation_key == *proof)) co_return fail(wrong_code);
  co_return KnockOutcome{answered->exchange,
                         PendingPairing{joiner_session(keys), host_message, *commitment, keys.digits_key, random32()}};
}

// Entries run from oldest to newest, and keeping a base again moves it to the back. Keeping A,
// then B, then A leaves B, A, so B is the first to be dropped once there are more than kKept.
void SeatKeys::keep(const std::string& base, const Secret32& seat_key) {
  std::lock_guard lock(mutex_);
  // Without this a base could have two entries, and find, which takes the first match, would
  // return the older key.
  std::erase_if(kept_, [&](const auto& entry) { return entry.first == base; });
  kept_.emplace_back(base, seat_key);
  while (kept_.size() > kKept) kept_.pop_front();
}

// Returns a copy of the key, so the caller can use it after the lock is released and the entry is
// gone.
std::optional<Secret32> SeatKeys::find(const std::string& base) const {
  std::lock_guard lock(mutex_);
  for (const auto& [b, key] : kept_) {
    if (b == base) return key;
  }
  return std::nullopt;
}

asio::awaitable<Result<OfferShown, JoinError>> send_offer(HostClient& client, std::string base,
                                                          const KnockOutcome& knocked, std::string decision,
                                                          Judge judge, std::optional<Instance> instance,
                                                          const SeatKeys& seats) {
  // The decision is copied, not moved, because check_reveal reads it again after the host has
  // answered.
  Request request{decision, std::move(judge), std::move(instance), encode_base64(knocked.pending.judge_nonce.bytes()),
                  std::nullopt};
  // A key kept from an earlier admission at this base makes the offer a rejoin. The request
  // carries a proof computed from the new and the earlier seat key, not the keys themselves.
  if (const auto earlier = seats.find(base)) {
    request.previous = encode_base64(rejoin_proof(knocked.pending.keys.seat_key, *earlier).bytes());
  }
  const bool rejoin = request.previous.has_value();
  std::string plaintext = write_request(request);
  auto sealed = seal(knocked.pending.keys, plaintext);
  // Cleared before the result of seal is looked at, so a failed seal leaves no plaintext behind
  // either.
  wipe({reinterpret_cast<std::uint8_t*>(plaintext.data()), plaintext.size()});
  if (!sealed) co_return fail(sealed.error());
  Step step{Step::Offer{knocked.exchange, std::move(*sealed)}};
  auto stepped = co_await post_step(client, base, std::move(step));
  if (!stepped) co_return fail(stepped.error());
  if (const auto* refused = std::get_if<Stepped::Refused>(&stepped->value)) {
    co_return fail(refusal_kind_text(refused->because));
  }
  const auto* showing = std::get_if<Stepped::Showing>(&stepped->value);
  if (showing == nullptr) co_return fail(unexpected_variant("offer"));
  // The digits are handed out only if check_reveal accepts the host's sealed answer for this
  // pairing and this decision.
  auto digits = check_reveal(knocked.pending, decision, showing->sealed);
  if (!digits) co_return fail(digits.error());
  // The flag tells that a rejoin proof was sent, not what the host made of it.
  co_return OfferShown{std::move(*digits), rejoin};
}

// Has three outcomes: an error, a success holding an empty optional while the host still waits,
// and a success holding the admission. The caller must tell the last two apart before using the
// value.
asio::awaitable<Result<std::optional<Admitted>, JoinError>> await_admission(HostClient& client, std::string base,
                                                                            const KnockOutcome& knocked,
                                                                            SeatKeys& seats) {
  Step step{Step::Await{knocked.exchange}};
  auto stepped = co_await post_step(client, base, std::move(step));
  if (!stepped) co_return fail(stepped.error());
  if (const auto* refused = std::get_if<Stepped::Refused>(&stepped->value)) {
    co_return fail(refusal_kind_text(refused->because));
  }
  if (std::holds_alternative<Stepped::Waiting>(stepped->value)) co_return std::optional<Admitted>{};
  const auto* admitted = std::get_if<Stepped::Admitted>(&stepped->value);
  if (admitted == nullptr) co_return fail(unexpected_variant("await"));
  auto reply_bytes = open_sealed(knocked.pending.keys, admitted->sealed);
  if (!reply_bytes) co_return fail(reply_bytes.error());
  auto reply = read_reply_body(as_text(*reply_bytes));
  if (!reply) co_return fail(JoinError::unexpected(reply.error().message()));
  const auto* joined = std::get_if<Reply::Joined>(&reply->value);
  if (joined == nullptr) co_return fail(JoinError::unexpected("that admission holds no welcome"));
  Admitted out{*joined, std::nullopt};
  // The peer secret is sealed apart from the welcome, as a JSON string holding the text of a key.
  // It is therefore opened, parsed and read as a key in turn; when the host sends none, the
  // admission goes out without it.
  if (admitted->peer) {
    auto secret_bytes = open_sealed(knocked.pending.keys, *admitted->peer);
    if (!secret_bytes) co_return fail(secret_bytes.error());
    auto text = json::read_body<std::string>(as_text(*secret_bytes));
    // Each intermediate form of the secret is cleared before its result is checked, so the error
    // returns leave none behind.
    wipe(*secret_bytes);
    if (!text) co_return fail(JoinError::unexpected(text.error().message()));
    auto secret = read_key32(*text);
    wipe({reinterpret_cast<std::uint8_t*>(text->data()), text->size()});
    if (!secret) co_return fail(secret.error());
    out.peer_secret = *secret;
  }
  // Comes after every check, so an admission that fails to open or parse leaves the earlier seat
  // key for this base in place.
  seats.keep(base, knocked.pending.keys.seat_key);
  co_return std::optional<Admitted>{std::move(out)};
}

// Knocks for itself and does not return the outcome, so a caller that goes on to send an offer
// needs a knock of its own.
asio::awaitable<Result<std::vector<Offer>, JoinError>> what_is_offered(HostClient& client, std::string base,
                                                                       std::string code) {
  auto knocked = co_await knock_host(client, base, std::move(code));
  if (!knocked) co_return fail(knocked.error());
  auto sealed = seal(knocked->pending.keys, enquiry_text);
  if (!sealed) co_return fail(sealed.error());
  Step step{Step::WhatIsOffered{knocked->exchange, std::move(*sealed)}};
  auto stepped = co_await post_step(client, base, std::move(step));
  if (!stepped) co_return fail(stepped.error());
  if (const auto* refused = std::get_if<Stepped::Refused>(&stepped->value)) {
    co_return fail(refusal_kind_text(refused->because));
  }
  const auto* offered = std::get_if<Stepped::Offered>(&stepped->value);
  if (offered == nullptr) co_return fail(unexpected_variant("enquiry"));
  auto list = open_sealed(knocked->pending.keys, offered->sealed);
  if (!list) co_return fail(list.error());
  auto offers = read_offers(as_text(*list));
  if (!offers) co_return fail(JoinError::unexpected(offers.error().message()));
  co_return std::move(*offers);
}

}  // namespace kestrabel::network
