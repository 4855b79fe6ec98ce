#pragma once

// The /ask route once its body has been collected: recognising the body,
// opening it with the connection's keys, the checks that tie the ask to that
// connection, the hosting part's answer and the sealed Answering.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // before Asio's awaitable, which uses std::exchange
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/host/address_key.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/sealed.hpp"

namespace kestrabel::network {

struct HostingState;

// A long answer is sealed as it is sent: its pieces, in the form a Sealed's
// JSON takes.
struct AskOutcome {
  std::uint16_t status = 200;
  std::variant<Reply, Sealed, std::shared_ptr<SealingPieces>> body;
};

// The plaintext of every sealed answer: {"to":counter,"kind":tag,"message":reply}.
struct Answering {
  std::uint64_t to = 0;
  std::string kind;
  Reply message;

  friend bool operator==(const Answering&, const Answering&) = default;
};

std::string write_answering(const Answering& answering);
// An object with "to", "kind" and "message" in any order, each at most
// once, other members ignored, or the array [to, kind, message]; white space
// around the value, nothing after it.
json::Read<Answering> read_answering(std::string_view plaintext);
// The same reading of the plaintext held[at, at + size). An answer written
// as this network's hosts write a blob or a piece (the base64 last, as JSON
// takes it) gets `held` itself as its base64, the text moved to its front,
// instead of a copy; `held` is then moved from. Anything else is read by
// read_answering and leaves `held` as it was. `base64_known`: the text
// between the material's quotes has been decoded as canonical base64
// already, so it is not scanned again.
json::Read<Answering> read_answering_taking(std::string& held, std::size_t at, std::size_t size,
                                            bool base64_known = false);

// The bearer token of an "authorization" value (none: the header is absent):
// what follows "Bearer ", or empty when the value holds a control byte other
// than tab or a byte from 0x7F, or lacks that prefix.
std::string ask_token(std::optional<std::string_view> authorization);

// Nothing when the ask may be answered for this judge and decision, or the
// refusal text.
std::optional<std::string_view> check_ask_admission(const Ask& ask, std::string_view judge, std::string_view decision);

// Everything after the body has been collected, with the token and the
// address of the request. `admitted_before`: the token was found among the
// admissions (by the constant-time search) when the head arrived, so it is
// looked up again directly, as a found token is anyway.
// The hosting part's answer is awaited (answer_ask_on), so the task holds no
// thread while a blocking answer runs elsewhere.
boost::asio::awaitable<AskOutcome> answer_collected_ask(HostingState& state, const AddressKey& address,
                                                        const std::string& token, std::string_view body,
                                                        bool admitted_before = false);

// The outcome's body as JSON (a sealing one sealed to its end).
std::string write_ask_outcome(const AskOutcome& outcome);

}  // namespace kestrabel::network
