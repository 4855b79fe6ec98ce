#pragma once

// Reading and writing JSON columns by the forms' own codecs, and keeping
// what repeated column texts decode to.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/records/provenance.hpp"
#include "kestrabel/store/error.hpp"

namespace kestrabel::store::detail {

// One JSON text holding T: white space around the value, nothing else after
// it; unreadable text is Corrupt with the reader's message.
template <class T>
StoreResult<T> read_json_column(std::string_view text) {
  auto read = json::read_body<T>(text);
  if (!read) return fail(StoreError(read.error()));
  return std::move(read).value();
}

// A stored provenance, read as read_json_column<records::Provenance> reads it.
inline StoreResult<records::Provenance> read_provenance_column(std::string_view text) {
  auto read = records::read_provenance_text(text);
  if (!read) return fail(StoreError(read.error()));
  return std::move(read).value();
}

// A stored value, read as read_json_column<records::AttrValue> reads it.
inline StoreResult<records::AttrValue> read_attr_value_column(std::string_view text) {
  auto read = records::read_attr_value_text(text);
  if (!read) return fail(StoreError(read.error()));
  return std::move(read).value();
}

// The compact JSON of a value, as the operation records write it.
template <class T>
std::string write_json_column(const T& value) {
  json::Writer writer;
  json::Codec<T>::write(writer, value);
  return writer.take();
}

// Decoded values of a decision's event columns by their stored text. The rows
// repeat few distinct texts (an outcome names one of the candidates, a source
// is one of six names, attributions are few) and a decoding depends on the
// text alone, so each distinct text is decoded once.
template <class T>
class DecodedTexts {
 public:
  // The value stays in place as long as this object.
  template <class Decode>
  StoreResult<const T*> get(std::string_view text, Decode&& decode) {
    if (const auto found = values_.find(text); found != values_.end()) return &found->second;
    KESTRABEL_TRY(T value, decode(text));
    return &values_.emplace(std::string(text), std::move(value)).first->second;
  }

 private:
  std::unordered_map<std::string, T, kernel::TextHash, std::equal_to<>> values_;
};

}  // namespace kestrabel::store::detail
