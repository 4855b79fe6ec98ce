#pragma once

// The piece list of one file, cut at content-defined points: made by the
// file cutter, served by a host and checked by a joiner; the wire form is
// the network library's.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrabel::records {

struct Piece {
  std::string hash;  // SHA-256 of the piece, lower-case hex
  std::uint32_t length = 0;

  friend bool operator==(const Piece&, const Piece&) = default;
};

// Invariant: the pieces laid end to end, in file order, are the file.
struct Chunked {
  std::string whole;  // SHA-256 of the whole file
  std::uint64_t size = 0;
  std::vector<Piece> pieces;

  friend bool operator==(const Chunked&, const Chunked&) = default;
};

}  // namespace kestrabel::records
