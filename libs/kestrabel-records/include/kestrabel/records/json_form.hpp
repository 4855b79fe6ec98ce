#pragma once

// What every record of this library shares: the two reading modes, the
// whole-text entry points and the enumeration codecs.
//
// Each record has one JSON form, given by its json::Codec specialisation
// (declared beside the record, defined in src/). Reading follows the one
// reader of the foundation; the records only state their fields, presences
// and expected texts.

#include <string>
#include <string_view>

#include "kestrabel/foundation/json.hpp"

namespace kestrabel::records {

// Where a record is read.
//   stored:    a workspace column, a window argument, a message: names only
//              for tags and enumerations; refusals carry the place at which
//              the reader stopped where it knows one.
//   operation: a payload inside an operation record, read from the
//              buffered operation: a tag may also be its variant's position
//              and `{}` may stand for null in a one-key enumeration object;
//              refusals of the record itself carry no place.
enum class ReadMode : std::uint8_t { stored, operation };

// Reads one whole JSON text as T (only whitespace may follow the value).
template <class T>
json::Read<T> read_json(std::string_view text, ReadMode mode) {
  if (mode == ReadMode::stored) return json::read_body<T>(text);
  KESTRABEL_TRY(json::Value buffered, json::parse(text));
  json::ValueSource src(buffered, json::ReadOptions::operation_record());
  return json::Codec<T>::read(src);
}

// The compact JSON text of one record.
template <class T>
std::string write_json(const T& value) {
  return json::to_json(value);
}

// The name table of an enumeration, in declaration order; specialised beside
// each enumeration.
template <class E>
const json::EnumForm<E>& enum_form();

template <class E>
std::string_view enum_name(E value) {
  return enum_form<E>().name_of(value);
}

// The codec of an enumeration written as its name.
template <class E>
struct EnumCodec {
  static json::Read<E> read(json::Source& src) { return json::read_enum(src, enum_form<E>()); }
  static void write(json::Writer& w, E value) { json::write_enum(w, enum_form<E>(), value); }
};

}  // namespace kestrabel::records
