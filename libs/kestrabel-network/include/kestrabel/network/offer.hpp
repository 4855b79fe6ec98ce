#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"

namespace kestrabel::network {

// One decision a host offers: {"decision","name","candidates"}.
struct Offer {
  std::string decision;
  std::string name;
  std::uint64_t candidates = 0;

  friend bool operator==(const Offer&, const Offer&) = default;
};

// The list of offers as one JSON array, the plaintext of Stepped offered.
std::string write_offers(const std::vector<Offer>& offers);
json::Read<std::vector<Offer>> read_offers(std::string_view text);

}  // namespace kestrabel::network

namespace kestrabel::json {
template <>
struct Codec<network::Offer> {
  static Read<network::Offer> read(Source& src);
  static void write(Writer& w, const network::Offer& offer);
};
}  // namespace kestrabel::json
