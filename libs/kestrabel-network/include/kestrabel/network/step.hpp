#pragma once

// Step: one pairing message of a joiner, the whole body of POST /pair. One
// JSON object internally tagged by "pairing", read by the rules of every
// tagged wire message. No field is optional or null; only the two fields of
// begin may be missing on reading (they then read as empty texts). Reading
// checks no content: base64, decoded lengths and the form of an exchange id
// are the pairing step's business.
//
// The variants, in index order: 0 begin, 1 knock, 2 offer, 3 what_is_offered,
// 4 await, 5 peer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/sealed.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network {

struct Step {
  // Sent by no joiner of this system; always refused with the version
  // sentence.
  struct Begin {
    std::string decision;
    std::string public_key;  // "public"
    friend bool operator==(const Begin&, const Begin&) = default;
  };
  struct Knock {
    std::string pake;  // base64 of the joiner's SPAKE2 message
    friend bool operator==(const Knock&, const Knock&) = default;
  };
  struct Offer {
    std::string exchange;
    Sealed sealed;  // a Request, sealed with the host key
    friend bool operator==(const Offer&, const Offer&) = default;
  };
  struct WhatIsOffered {
    std::string exchange;
    Sealed sealed;  // an Enquiry ({}), sealed with the host key
    friend bool operator==(const WhatIsOffered&, const WhatIsOffered&) = default;
  };
  struct Await {
    std::string exchange;
    friend bool operator==(const Await&, const Await&) = default;
  };
  struct Peer {
    std::string public_key;  // "public": base64 of the joiner's X25519 key
    friend bool operator==(const Peer&, const Peer&) = default;
  };

  std::variant<Begin, Knock, Offer, WhatIsOffered, Await, Peer> value;

  friend bool operator==(const Step&, const Step&) = default;
};

// The sentence with which every begin is refused, and which a joiner shows
// for an HTTP 422 from /pair (134 characters).
inline constexpr std::string_view version_sentence =
    "this computer and that host run different versions of Kestrabel, and joining needs the same "
    "version on both. Update whichever is older";

std::span<const std::string_view> step_tags();
// A tag text to its variant index, byte for byte; unknown variant otherwise.
json::Read<std::size_t> step_tag(std::string_view tag);

// The step's compact JSON, "pairing" first. Cannot fail.
std::string write_step(const Step& step);

// Why a /pair body was not read as a Step: not well-formed JSON (including
// the nesting limit and anything but whitespace after the value; HTTP 400),
// or JSON that is not a Step (HTTP 422).
struct StepRefusal {
  bool well_formed = false;
  json::Error error;
};
Result<Step, StepRefusal> read_step(std::string_view body);

// Shortens `text` to its first `n` characters (Unicode scalar values) when
// it has more; never cuts inside a UTF-8 sequence.
void truncate_chars(std::string& text, std::size_t n);

// What the host does to a judge announced while pairing, before the request
// is shown: concurrency at most 16; identity cut to 64 characters and id to
// 256; senses sorted in Sense order without repeats; an instance's name cut
// to 64 characters and its id to 256. Texts are cut, never refused.
void normalise_announced(Judge& judge, std::optional<Instance>& instance);

}  // namespace kestrabel::network
