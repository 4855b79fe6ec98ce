#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/records/chunked.hpp"

namespace kestrabel::ingest {

inline constexpr std::size_t CHUNK_BUFFER = 524288;
inline constexpr std::size_t CHUNK_MIN = 16384;
inline constexpr std::size_t CHUNK_MAX = 262144;
inline constexpr std::uint64_t CUT_MASK = 0xFFFF;

// The piece list of one file: the records' own types. Invariant of what
// chunk_file makes: every piece but the last is CHUNK_MIN + 1 to CHUNK_MAX
// bytes long.
using Piece = records::Piece;
using Chunked = records::Chunked;

// Reads the file once and cuts it at content-defined points (gear rolling
// hash). Cut points do not depend on how reads are split.
FileResult<Chunked> chunk_file(const std::filesystem::path& path);

// The same over an open file, with an upper bound on each read (for tests
// that show the cuts do not depend on read sizes).
FileResult<Chunked> chunk_open_file(OpenFile& file, std::size_t max_read = CHUNK_BUFFER);

}  // namespace kestrabel::ingest
