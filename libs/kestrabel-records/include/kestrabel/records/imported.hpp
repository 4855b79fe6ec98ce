#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/records/source_block.hpp"
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

enum class MediaKind : std::uint8_t { Image, Audio, Video, Text, Document, Other };
enum class MediaRole : std::uint8_t { Primary, Context, Detail, Document };

// One document read for a candidate: it states the whole document.
struct ImportedReading {
  std::string document;
  std::vector<SourceBlock> blocks;
  std::vector<BlockPlacement> placements;

  bool operator==(const ImportedReading&) const = default;
};

// One media item to create; `checksum` is the file fingerprint, when taken.
struct ImportedMedia {
  std::string media;
  std::string path;
  MediaKind kind = MediaKind::Other;
  MediaRole role = MediaRole::Primary;
  std::optional<std::string> checksum;

  bool operator==(const ImportedMedia&) const = default;
};

// A new candidate with everything it starts with.
struct Imported {
  std::string candidate;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> content;
  std::vector<ImportedReading> readings;
  std::vector<ImportedMedia> media;
  std::vector<std::pair<std::string, AttributeValue>> attributes;

  bool operator==(const Imported&) const = default;
};

// The content a refresh sets; `value` none clears it.
struct RefreshedContent {
  std::optional<std::string> value;

  bool operator==(const RefreshedContent&) const = default;
};

// The changes to one existing candidate. `content` none leaves the content
// alone; an empty list changes nothing of its kind.
struct Refreshed {
  std::string candidate;
  std::optional<RefreshedContent> content;
  std::vector<ImportedReading> readings;
  std::vector<ImportedMedia> attach;
  std::vector<std::string> detach;
  std::vector<std::pair<std::string, std::optional<std::string>>> checksums;
  std::vector<std::pair<std::string, MediaRole>> roles;
  std::vector<std::pair<std::string, std::optional<AttributeValue>>> attributes;  // none removes

  bool operator==(const Refreshed&) const = default;
};

// A kind or role by its name, exactly as spelled; an unknown name is refused
// with the unknown-variant text listing the names in order.
json::Read<MediaKind> match_media_kind(std::string_view name);
json::Read<MediaRole> match_media_role(std::string_view name);

template <>
const json::EnumForm<MediaKind>& enum_form<MediaKind>();
template <>
const json::EnumForm<MediaRole>& enum_form<MediaRole>();

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::ImportedReading> {
  static Read<records::ImportedReading> read(Source& src);
  static void write(Writer& w, const records::ImportedReading& value);
};
template <>
struct Codec<records::ImportedMedia> {
  static Read<records::ImportedMedia> read(Source& src);
  static void write(Writer& w, const records::ImportedMedia& value);
};
template <>
struct Codec<records::Imported> {
  static Read<records::Imported> read(Source& src);
  static void write(Writer& w, const records::Imported& value);
};
template <>
struct Codec<records::RefreshedContent> {
  static Read<records::RefreshedContent> read(Source& src);
  static void write(Writer& w, const records::RefreshedContent& value);
};
template <>
struct Codec<records::Refreshed> {
  static Read<records::Refreshed> read(Source& src);
  static void write(Writer& w, const records::Refreshed& value);
};
template <>
struct Codec<records::MediaKind> : records::EnumCodec<records::MediaKind> {};
template <>
struct Codec<records::MediaRole> : records::EnumCodec<records::MediaRole> {};

}  // namespace kestrabel::json
