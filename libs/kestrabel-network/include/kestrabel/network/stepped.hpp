#pragma once

// Stepped: the host's answer to one pairing Step, the whole body of the
// answer to POST /pair. One JSON object internally tagged by "paired", read
// by the rules of every tagged wire message. No field is null; the one field
// that may be missing is the peer secret of admitted, which is left out of
// the text when absent (never written as null) and reads as absent when
// missing or null.
//
// The variants, in index order: 0 begun, 1 answered, 2 waiting, 3 showing,
// 4 offered, 5 admitted, 6 refused.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/network/sealed.hpp"

namespace kestrabel::network {

struct Stepped {
  struct Begun {
    std::string exchange;
    std::string public_key;  // "public"
    friend bool operator==(const Begun&, const Begun&) = default;
  };
  struct Answered {
    std::string exchange;
    std::string pake;
    std::string commitment;
    std::string proof;
    friend bool operator==(const Answered&, const Answered&) = default;
  };
  struct Waiting {
    friend bool operator==(const Waiting&, const Waiting&) = default;
  };
  struct Showing {
    Sealed sealed;  // a Reveal
    friend bool operator==(const Showing&, const Showing&) = default;
  };
  struct Offered {
    Sealed sealed;  // the list of offers
    friend bool operator==(const Offered&, const Offered&) = default;
  };
  struct Admitted {
    Sealed sealed;              // the reply joined
    std::optional<Sealed> peer;  // the peer secret
    friend bool operator==(const Admitted&, const Admitted&) = default;
  };
  struct Refused {
    std::string because;
    friend bool operator==(const Refused&, const Refused&) = default;
  };

  std::variant<Begun, Answered, Waiting, Showing, Offered, Admitted, Refused> value;

  friend bool operator==(const Stepped&, const Stepped&) = default;
};

std::span<const std::string_view> stepped_tags();
// A tag text to its variant index, byte for byte; the unknown-variant text
// listing the seven tags otherwise.
json::Read<std::size_t> stepped_tag(std::string_view tag);

// The answer's compact JSON, "paired" first. Cannot fail.
std::string write_stepped(const Stepped& stepped);
// A whole /pair answer body (the caller has bounded its size).
json::Read<Stepped> read_stepped(std::string_view body);

}  // namespace kestrabel::network
