#pragma once

// One installation of the program: its chosen name (possibly empty) and its
// id, the version-4 UUID it is known by on the network and in gatherings.
// JSON form {"name":…,"id":…}, name first; read from an object (other keys
// ignored, a repeated one refused) or an array of exactly the two strings.

#include <string>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/json_write.hpp"

namespace kestrabel::records {

struct Instance {
  std::string name;
  std::string id;

  friend bool operator==(const Instance&, const Instance&) = default;
};

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::Instance> {
  static Read<records::Instance> read(Source& src);
  static void write(Writer& w, const records::Instance& v);
};

}  // namespace kestrabel::json
