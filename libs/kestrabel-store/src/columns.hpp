#pragma once

// Reading and writing JSON columns by the forms' own codecs.

#include <string>
#include <string_view>

#include "kestrabel/foundation/json_read.hpp"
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

// The compact JSON of a value, as the operation records write it.
template <class T>
std::string write_json_column(const T& value) {
  json::Writer writer;
  json::Codec<T>::write(writer, value);
  return writer.take();
}

}  // namespace kestrabel::store::detail
