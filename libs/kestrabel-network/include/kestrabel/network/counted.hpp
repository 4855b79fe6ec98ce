#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/sealed.hpp"
#include "kestrabel/network/session_keys.hpp"

namespace kestrabel::network {

// The plaintext of a sealed ask: the sender's sequence number on this
// pairing session and the message itself. `Message` is read and written by
// json::Codec<Message>; json::Value (a free JSON value) stands in for a
// message type that has no codec of its own.
template <class Message = json::Value>
struct Counted {
  std::uint64_t counter = 0;
  Message message{};
};

namespace detail {

template <class Message>
const json::RecordForm<Counted<Message>>& counted_form() {
  static const auto form = json::RecordForm<Counted<Message>>::record(
      "Counted", {json::field<&Counted<Message>::counter>("counter"),
                  json::field<&Counted<Message>::message>("message")});
  return form;
}

// Tests `counter` against the session's replay window under its lock
// "counted" and records it when it is new.
bool accept_counter(const SessionKeys& keys, std::uint64_t counter);

std::string_view text_of(const std::vector<std::uint8_t>& bytes);

}  // namespace detail

// {"counter":n,"message":…}: compact, in this order, nothing else.
template <class Message>
std::string write_counted(const Counted<Message>& counted) {
  json::Writer w;
  json::write_record(w, detail::counted_form<Message>(), counted);
  return w.take();
}

// The plaintext of a Counted: white space around the value allowed, nothing
// else after it; an object with "counter" and "message" in any order, each
// at most once, other keys ignored, or the array [counter, message];
// "counter" an unsigned 64-bit integer, "message" read by its codec.
template <class Message>
json::Read<Counted<Message>> read_counted(std::string_view plaintext) {
  return json::read_body_with(plaintext, [](json::Source& src) {
    return json::read_record(src, detail::counted_form<Message>());
  });
}

// Opens a sealed ask of the session (with its opening key) and consults its
// replay window, in this order:
//   - the refusals of open_sealed, unchanged;
//   - a plaintext that is not a Counted: the JSON reader's description with
//     its line and column;
//   - a counter at or below the floor, or already seen: "that message has
//     been received before".
// All are Unexpected join errors, and none of them touches the window. On
// success the counter has been recorded, whatever becomes of the ask.
template <class Message = json::Value>
Result<Counted<Message>, JoinError> open_counted(const SessionKeys& keys, const Sealed& sealed) {
  KESTRABEL_TRY(std::vector<std::uint8_t> plaintext, open_sealed(keys, sealed));
  json::Read<Counted<Message>> counted = read_counted<Message>(detail::text_of(plaintext));
  if (!counted) return fail(JoinError::unexpected(counted.error().message()));
  if (!detail::accept_counter(keys, counted->counter)) {
    return fail(JoinError::unexpected("that message has been received before"));
  }
  return std::move(counted).value();
}

}  // namespace kestrabel::network
