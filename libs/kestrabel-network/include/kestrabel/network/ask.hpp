#pragma once

// Ask: one request of a joined judge to a host, the "message" of a sealed
// Counted. One JSON object internally tagged by "ask"; the variant's fields
// follow the tag in declared order, every one written (an absent optional as
// null). Read from the object form (tag anywhere, other members buffered and
// then matched to the variant's fields) or the array form [tag, fields…].
//
// The variants, in index order (ask_tags() holds the tag texts):
//   0 join, 1 the_question, 2 next, 3 evidence, 4 blob, 5 pieces, 6 piece,
//   7 judge, 8 give_up, 9 standing, 10 listing, 11 hashing, 12 surveyed,
//   13 who_has, 14 peer, 15 annotations.
// Optional fields are exactly four: Join::instance and the candidate, left
// and right of Annotations; they may also be left off the end of the array
// form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network {

struct Ask {
  struct Join {
    std::string decision;
    network::Judge judge;
    std::string code;  // empty in the join the host builds itself
    std::optional<Instance> instance;
    friend bool operator==(const Join&, const Join&) = default;
  };
  struct TheQuestion {
    std::string decision;
    friend bool operator==(const TheQuestion&, const TheQuestion&) = default;
  };
  struct Next {
    std::string decision;
    std::string judge;  // the judge's id
    std::vector<Sense> slice;
    friend bool operator==(const Next&, const Next&) = default;
  };
  struct Evidence {
    std::string lease;
    std::string candidate;
    friend bool operator==(const Evidence&, const Evidence&) = default;
  };
  struct Blob {
    std::string lease;
    std::string hash;
    friend bool operator==(const Blob&, const Blob&) = default;
  };
  struct Pieces {
    std::string lease;
    std::string hash;
    friend bool operator==(const Pieces&, const Pieces&) = default;
  };
  struct Piece {
    std::string lease;
    std::string hash;
    std::uint64_t at = 0;
    std::uint32_t length = 0;
    friend bool operator==(const Piece&, const Piece&) = default;
  };
  struct Judge {
    std::string decision;
    Judgement judgement;
    friend bool operator==(const Judge&, const Judge&) = default;
  };
  struct GiveUp {
    std::string decision;
    std::string lease;
    friend bool operator==(const GiveUp&, const GiveUp&) = default;
  };
  struct Standing {
    std::string decision;
    friend bool operator==(const Standing&, const Standing&) = default;
  };
  struct Listing {
    std::string decision;
    Manifest manifest;
    friend bool operator==(const Listing&, const Listing&) = default;
  };
  struct Hashing {
    std::string decision;
    Instance machine;
    friend bool operator==(const Hashing&, const Hashing&) = default;
  };
  struct Surveyed {
    std::string decision;
    Manifest manifest;
    friend bool operator==(const Surveyed&, const Surveyed&) = default;
  };
  struct WhoHas {
    std::string decision;
    std::string hash;
    friend bool operator==(const WhoHas&, const WhoHas&) = default;
  };
  struct Peer {
    std::string decision;
    std::string hash;
    friend bool operator==(const Peer&, const Peer&) = default;
  };
  struct Annotations {
    std::string decision;
    std::optional<std::string> candidate;
    std::optional<std::string> left;
    std::optional<std::string> right;
    friend bool operator==(const Annotations&, const Annotations&) = default;
  };

  // Alternatives in index order.
  std::variant<Join, TheQuestion, Next, Evidence, Blob, Pieces, Piece, Judge, GiveUp, Standing,
               Listing, Hashing, Surveyed, WhoHas, Peer, Annotations>
      value;

  friend bool operator==(const Ask&, const Ask&) = default;
};

// The sixteen tag texts in index order.
std::span<const std::string_view> ask_tags();
// The tag text of this ask's variant (what a sealed answer names as its kind).
std::string_view ask_tag_text(const Ask& ask);
// The decision an ask names, for the asks that name one.
std::optional<std::string_view> decision_of(const Ask& ask);
// A tag text to its variant index, byte for byte; "unknown variant `{}`,
// expected one of `join`, …, `annotations`" otherwise.
json::Read<std::size_t> ask_tag(std::string_view tag);

// Appends the ask's JSON to the writer. Fails only on a manifest path that
// is not valid UTF-8 (path_not_unicode); nothing is appended then.
Result<void> write_ask(json::Writer& w, const Ask& ask);
// The ask's JSON text, or path_not_unicode.
Result<std::string> write_ask(const Ask& ask);

// Reads one Ask at the source's position (whitespace before it skipped);
// whatever follows is the caller's concern.
json::Read<Ask> read_ask(json::Source& src);
// A whole text holding one Ask and nothing but whitespace after it.
json::Read<Ask> read_ask_body(std::string_view text);

}  // namespace kestrabel::network

namespace kestrabel::json {
// Lets an Ask stand as the message of a Counted. The writer does not check
// manifest paths: senders go through write_ask (or check_paths) first.
template <>
struct Codec<network::Ask> {
  static Read<network::Ask> read(Source& src) { return network::read_ask(src); }
  static void write(Writer& w, const network::Ask& ask);
};
}  // namespace kestrabel::json
