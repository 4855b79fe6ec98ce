#pragma once

// Helpers of the wire message tests: a read's outcome as one text, and
// reading a record as a message's buffered member or straight from a text.

#include <string>
#include <string_view>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network::testing {

// "" for a success, else the refusal's whole message (with its place).
template <class T, class E>
std::string outcome(const Result<T, E>& r) {
  if (r) return "";
  return r.error().message();
}

// As inside a buffered message (no places; `{}` a unit).
template <class T>
json::Read<T> read_buffered(std::string_view text) {
  KESTRABEL_TRY(json::Value tree, json::parse(text));
  json::ValueSource src(tree, wire_buffered_options);
  return json::Codec<T>::read(src);
}

// Straight from a text, as the sealed pairing request reads its judge.
template <class T>
json::Read<T> read_streamed(std::string_view text) {
  return json::read_body<T>(text);
}

}  // namespace kestrabel::network::testing
