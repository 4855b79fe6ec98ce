#pragma once

// What one machine found in one folder: its files with their sizes, kinds
// and (once hashed) content hashes. Made by the folder survey, carried in
// the gathering asks; the wire form is the network library's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/records/imported.hpp"
#include "kestrabel/records/instance.hpp"

namespace kestrabel::records {

// One listed file.
struct Entry {
  std::string path;  // bytes of the path: the root joined with the names below it
  std::uint64_t size = 0;
  MediaKind kind = MediaKind::Other;
  std::optional<std::string> hash;  // SHA-256 of the content once hashed

  friend bool operator==(const Entry&, const Entry&) = default;
};

// One machine's listing of one folder; entries sorted by path.
struct Manifest {
  Instance machine;
  std::string root;  // bytes of the path, as the caller gave it
  std::vector<Entry> entries;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace kestrabel::records
