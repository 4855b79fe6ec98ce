#pragma once

#include <string>
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

// A rectangle inside a picture as fractions of its width (x, width) and
// height (y, height). Nothing is range-checked: a fraction may lie outside
// 0..1 and a value may be infinite or not a number.
struct FocalRegion {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  bool operator==(const FocalRegion&) const = default;
};

// A quoted passage with the text just before and just after it.
struct TextSpan {
  std::string before;
  std::string quote;
  std::string after;

  bool operator==(const TextSpan&) const = default;
};

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::FocalRegion> {
  static Read<records::FocalRegion> read(Source& src);
  static void write(Writer& w, const records::FocalRegion& value);
};
template <>
struct Codec<records::TextSpan> {
  static Read<records::TextSpan> read(Source& src);
  static void write(Writer& w, const records::TextSpan& value);
};

}  // namespace kestrabel::json
