#pragma once

// The store's rule for enumeration columns: a value is stored as its bare
// name (the JSON string of the name without its double quotes) and read back
// by putting the quotes around the text and reading it as a JSON string, so
// an unknown name fails as Corrupt with the reader's unknown-variant message
// and its place ("at line 1 column {length + 2}" for a plain text).

#include <string>
#include <string_view>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/store/error.hpp"

namespace kestrabel::store {

// Any enumeration E with a json::Codec<E>.
template <class E>
std::string write_enum_text(E value) {
  json::Writer writer;
  json::Codec<E>::write(writer, value);
  std::string text = writer.take();
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] == '"') ++begin;
  while (end > begin && text[end - 1] == '"') --end;
  return text.substr(begin, end - begin);
}

template <class E>
StoreResult<E> parse_enum_text(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  auto read = json::read_body<E>(quoted);
  if (!read) return fail(StoreError(read.error()));
  return std::move(read).value();
}

}  // namespace kestrabel::store
