#pragma once

#include "kestrabel/foundation/utf8.hpp"
// The records and enumerations that travel inside the messages between
// joiners and a host (Judge, Instance, Judgement, Manifest, Entry), the
// window's address record Where, and the rules every wire record shares.
//
// Writing (json::Codec<…>::write): compact, keys in declared order, every key
// written (an absent optional value as null), enumerations as their
// upper-case names. Paths are written as their text; a path that is not
// valid UTF-8 cannot be written (check_paths, write_ask).
//
// Reading (json::Codec<…>::read): an object (keys in any order, unknown keys
// skipped whatever their value, a known key twice "duplicate field", the
// first missing required field "missing field") or an array of the fields in
// order ("invalid length N, expected struct Judge with 5 elements" when
// short, "N elements in sequence" when long). An enumeration is its exact
// name or a one-key object whose value is null; read from a buffered message
// (wire_buffered_options) `{}` stands for that null as well, read straight
// from a text it does not.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/records/imported.hpp"
#include "kestrabel/records/instance.hpp"
#include "kestrabel/records/manifest.hpp"
#include "kestrabel/records/senses.hpp"

namespace kestrabel::network {

// The options of a message's members once they are buffered: `{}` is a unit
// in a one-key enumeration object; tags are names only.
inline constexpr json::ReadOptions wire_buffered_options{.positional_tags = false,
                                                         .empty_object_as_unit = true};

// The kinds of material a judge takes in and a judge's answer: the records'
// own types, with their names and JSON forms.
using Sense = records::Sense;
using Verdict = records::Verdict;
using records::sense_form;
using records::sense_name;
using records::verdict_form;
using records::verdict_name;
using records::verdict_tag;
enum class JudgeKind : std::uint8_t { Person, Model, Program, Policy };
// The kind of a surveyed file: the same six names, in the same order, as the
// kind of every media file the system holds, written by the one writer.
using EntryKind = records::MediaKind;

const json::EnumForm<JudgeKind>& judge_kind_form();

// A judge as it announces itself.
struct Judge {
  std::string id;
  std::string identity;
  JudgeKind kind = JudgeKind::Person;
  std::vector<Sense> senses;  // as given, repeats kept
  std::uint64_t concurrency = 0;

  friend bool operator==(const Judge&, const Judge&) = default;
};

// One installation of the program; "name" is written before "id".
using Instance = records::Instance;

// One answer to a leased comparison; "because" may be left out on reading.
struct Judgement {
  std::string lease;
  Verdict verdict = Verdict::Skip;
  std::optional<std::string> because;

  friend bool operator==(const Judgement&, const Judgement&) = default;
};

// One surveyed file. "hash" may be left out of the object, but the array
// form holds all four values. Paths are written only when valid UTF-8.
using Entry = records::Entry;

// What one machine found in one folder.
using Manifest = records::Manifest;

// The address of a host as the window knows it; never sent between machines.
struct Where {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const Where&, const Where&) = default;
};

// The one write error of the wire.
inline constexpr std::string_view path_not_unicode = "path contains invalid UTF-8 characters";

// Success when the manifest's root and every entry's path are valid UTF-8,
// else path_not_unicode.
Result<void> check_paths(const Manifest& manifest);

// A Where from the window's already parsed arguments (port at most 65535,
// "host" a string, both required).
json::Read<Where> read_where(const json::Value& arguments);

using ::kestrabel::is_valid_utf8;

}  // namespace kestrabel::network

namespace kestrabel::json {

template <>
struct Codec<network::JudgeKind> {
  static Read<network::JudgeKind> read(Source& src);
  static void write(Writer& w, network::JudgeKind k);
};
template <>
struct Codec<network::Judge> {
  static Read<network::Judge> read(Source& src);
  static void write(Writer& w, const network::Judge& v);
};
template <>
struct Codec<network::Judgement> {
  static Read<network::Judgement> read(Source& src);
  static void write(Writer& w, const network::Judgement& v);
};
// Writing an Entry or a Manifest does not check its paths; check_paths does.
template <>
struct Codec<network::Entry> {
  static Read<network::Entry> read(Source& src);
  static void write(Writer& w, const network::Entry& v);
};
template <>
struct Codec<network::Manifest> {
  static Read<network::Manifest> read(Source& src);
  static void write(Writer& w, const network::Manifest& v);
};
template <>
struct Codec<network::Where> {
  static Read<network::Where> read(Source& src);
  static void write(Writer& w, const network::Where& v);
};

}  // namespace kestrabel::json
