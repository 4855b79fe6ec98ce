#pragma once

// The one-line debug text of a reply, a pairing answer and the records
// inside them, quoted in a join error when a host answers with something of
// the wrong kind:
//
//   Question { criterion: "ab", criterion_version: 2 }
//   Comparison { lease: Lease { id: "L-1", left: CandidateId("a"), … } }
//   Hashing { sizes: {512, 4096} }
//   Evidence { of: "a", slice: [Text], body: Object {"a": String("x")}, holdings: [] }
//   Admitted { sealed: Sealed { nonce: "…", body: "…" }, peer: None }
//   Waiting
//
// Every field is rendered, nothing is cut, and no line break is ever added.

#include <string>
#include <string_view>

#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/sealed.hpp"
#include "kestrabel/network/stepped.hpp"

namespace kestrabel::network {

std::string show_reply(const Reply& reply);
std::string show_stepped(const Stepped& stepped);

// The pieces, for callers that quote a part.
std::string show_sealed(const Sealed& sealed);     // Sealed { nonce: "…", body: "…" }
std::string show_json_value(const json::Value& v);  // Null, Bool(true), Number(2.0), …
// A string between double quotes: \0 \t \n \r \" \\ and \u{hex} for
// grapheme extenders and the characters of the categories Cc, Cf, Cs, Co,
// Cn, Zl, Zp and Zs other than the space; everything else as itself.
std::string debug_quoted(std::string_view text);

}  // namespace kestrabel::network
