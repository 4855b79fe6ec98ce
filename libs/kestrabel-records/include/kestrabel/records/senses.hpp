#pragma once

// The kinds of material a judge takes in (Sense) and a judge's answer on one
// pair (Verdict), as every layer of the program names them: the wire
// messages, the composition rules and the hosting desks. JSON form: the
// upper-case name ("TEXT", "LEFT"), or a one-key object of that name whose
// value is null.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/json_write.hpp"

namespace kestrabel::records {

// In declaration order.
enum class Sense : std::uint8_t { Text, Image, Audio, Video, Figures, Files };
// Relative to a pair as it is listed: LEFT is the first side.
enum class Verdict : std::uint8_t { Left, Right, Equal, Skip };

const json::EnumForm<Sense>& sense_form();
const json::EnumForm<Verdict>& verdict_form();

// "TEXT", "IMAGE", ...
std::string_view sense_name(Sense s);
// "text", "image", ... as they appear in layer keys.
std::string_view sense_key_name(Sense s);
// The sense whose key name is exactly `name`, if any.
std::optional<Sense> sense_of_key_name(std::string_view name);

// "LEFT", "RIGHT", "EQUAL", "SKIP".
std::string_view verdict_name(Verdict v);
// A verdict by its name alone, exactly and case-sensitively ("unknown
// variant `{}`, expected one of `LEFT`, `RIGHT`, `EQUAL`, `SKIP`").
json::Read<Verdict> verdict_tag(std::string_view name);

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::Sense> {
  static Read<records::Sense> read(Source& src) { return read_enum(src, records::sense_form()); }
  static void write(Writer& w, records::Sense s) { write_enum(w, records::sense_form(), s); }
};
template <>
struct Codec<records::Verdict> {
  static Read<records::Verdict> read(Source& src) { return read_enum(src, records::verdict_form()); }
  static void write(Writer& w, records::Verdict v) { write_enum(w, records::verdict_form(), v); }
};

}  // namespace kestrabel::json
