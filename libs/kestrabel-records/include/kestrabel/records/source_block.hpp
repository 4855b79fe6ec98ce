#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/records/provenance.hpp"
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

// One passage of one document; `position` orders a candidate's text.
struct SourceBlock {
  std::string id;
  std::string document;
  std::uint64_t position = 0;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::string text;
  std::optional<Provenance> provenance;

  bool operator==(const SourceBlock&) const = default;
};

enum class PlacedBy : std::uint8_t { Reader, User };

struct Holder {
  std::string candidate;
  PlacedBy placed_by = PlacedBy::Reader;

  bool operator==(const Holder&) const = default;
};

// The whole holder set of one block: a placement never adds or drops a single
// holder, so the set it replaces is a complete inverse. An empty set leaves
// the block unclaimed, not deleted.
struct BlockPlacement {
  std::string block;
  std::vector<Holder> held_by;

  bool operator==(const BlockPlacement&) const = default;
};

template <>
const json::EnumForm<PlacedBy>& enum_form<PlacedBy>();

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::SourceBlock> {
  static Read<records::SourceBlock> read(Source& src);
  static void write(Writer& w, const records::SourceBlock& value);
};
template <>
struct Codec<records::Holder> {
  static Read<records::Holder> read(Source& src);
  static void write(Writer& w, const records::Holder& value);
};
template <>
struct Codec<records::BlockPlacement> {
  static Read<records::BlockPlacement> read(Source& src);
  static void write(Writer& w, const records::BlockPlacement& value);
};
template <>
struct Codec<records::PlacedBy> : records::EnumCodec<records::PlacedBy> {};

}  // namespace kestrabel::json
