#pragma once

// The plaintexts a joiner seals into its pairing steps: the Request of an
// offer and the Enquiry of a what_is_offered.

#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network {

// Written {"decision","judge","instance","nonce"[,"previous"]}: "instance" is
// null when no instance is given, "previous" left out on a first join. Read
// strictly: every member but "previous" must be there, nothing but white
// space may follow.
struct Request {
  std::string decision;
  Judge judge;
  std::optional<Instance> instance;
  std::string nonce;                    // base64 of the 32-byte judge nonce
  std::optional<std::string> previous;  // base64 of the rejoin proof

  friend bool operator==(const Request&, const Request&) = default;
};

std::string write_request(const Request& request);
json::Read<Request> read_request(std::string_view text);

// The Enquiry a joiner writes: the empty object.
inline constexpr std::string_view enquiry_text = "{}";
// An Enquiry as the host reads it: any object (members ignored) or an empty
// array, then nothing but white space.
bool is_enquiry(std::string_view text);

}  // namespace kestrabel::network
