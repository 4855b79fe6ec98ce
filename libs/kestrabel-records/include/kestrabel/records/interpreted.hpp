/*
 * Holds proposals for candidates as read from documents: an Interpreted gathers the texts of one
 * candidate, its extracted facts and its media paths. AddInterpreted carries a list of them inside
 * a Command, and the codecs give each type its JSON form. Status is separate from the proposals
 * and is what SetStatus assigns.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/records/imported.hpp"
#include "kestrabel/records/provenance.hpp"
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

enum class Status : std::uint8_t { Inbox, Considering };

// One fact read from a document, not yet typed.
struct Extracted {
  std::string key;
  std::string value;
  std::string source_ref;
  std::optional<Provenance> provenance;
  bool proposed = false;

  bool operator==(const Extracted&) const = default;
};

struct Attached {
  std::string path;
  MediaKind kind = MediaKind::Other;

  bool operator==(const Attached&) const = default;
};

// One kept proposal.
struct Interpreted {
  std::string candidate;
  std::string title;
  std::string content;
  std::vector<Extracted> attributes;
  std::vector<Attached> media;

  bool operator==(const Interpreted&) const = default;
};

template <>
const json::EnumForm<Status>& enum_form<Status>();

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::Extracted> {
  static Read<records::Extracted> read(Source& src);
  static void write(Writer& w, const records::Extracted& value);
};
template <>
struct Codec<records::Attached> {
  static Read<records::Attached> read(Source& src);
  static void write(Writer& w, const records::Attached& value);
};
template <>
struct Codec<records::Interpreted> {
  static Read<records::Interpreted> read(Source& src);
  static void write(Writer& w, const records::Interpreted& value);
};
// Reading and writing come from EnumCodec, which looks names up in enum_form<Status>, so a new
// enumerator also needs its entry in that table.
template <>
struct Codec<records::Status> : records::EnumCodec<records::Status> {};

}  // namespace kestrabel::json
