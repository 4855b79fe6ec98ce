#include "kestrabel/ingest/files/chunks.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/foundation/sha256_behind.hpp"

namespace kestrabel::ingest {

namespace {
#include "files/gear_table.inc"

// Length of the piece that starts at `data`, given `rest` bytes in hand.
std::size_t piece_length(const std::uint8_t* data, std::size_t rest) {
  if (rest <= CHUNK_MIN) return rest;
  std::size_t limit = std::min(rest, CHUNK_MAX);
  std::uint64_t value = 0;
  for (std::size_t j = 0; j < CHUNK_MIN; ++j) value = (value << 1) + GEAR_TABLE[data[j]];
  for (std::size_t j = CHUNK_MIN; j < limit; ++j) {
    value = (value << 1) + GEAR_TABLE[data[j]];
    if ((value & CUT_MASK) == 0) return j + 1;
  }
  return limit;
}
}  // namespace

// The whole file's digest is computed beside the cutting, from the same
// reads: a file longer than one read hands each read to a thread that
// hashes it while its pieces are cut and hashed here, and the buffer is
// moved only once that thread is done with it.
FileResult<Chunked> chunk_open_file(OpenFile& file, std::size_t max_read) {
  Chunked out;
  std::vector<std::uint8_t> buffer(CHUNK_BUFFER);
  Sha256 whole;
  std::optional<Sha256Behind> whole_behind;  // after the buffer it borrows
  std::size_t filled = 0;
  for (;;) {
    std::size_t want = std::min(CHUNK_BUFFER - filled, std::max<std::size_t>(max_read, 1));
    auto read = file.read(std::span<std::uint8_t>(buffer.data() + filled, want));
    if (!read) return fail(read.error());
    std::size_t n = *read;
    const std::span<const std::uint8_t> fresh(buffer.data() + filled, n);
    if (!whole_behind && out.size > 0 && n > 0) whole_behind.emplace(std::move(whole));
    if (whole_behind) {
      whole_behind->lend(fresh);
    } else {
      whole.update(fresh);
    }
    out.size += n;
    std::size_t end = filled + n;
    std::size_t at = 0;
    while (at < end) {
      std::size_t rest = end - at;
      // Without the file's end in sight, a cut needs CHUNK_MAX bytes in hand.
      if (n != 0 && rest < CHUNK_MAX) break;
      std::size_t length = piece_length(buffer.data() + at, rest);
      auto digest = Sha256::of(std::span<const std::uint8_t>(buffer.data() + at, length));
      out.pieces.push_back(Piece{hex_lower(digest), static_cast<std::uint32_t>(length)});
      at += length;
    }
    if (whole_behind) whole_behind->wait();
    std::memmove(buffer.data(), buffer.data() + at, end - at);
    filled = end - at;
    if (n == 0) break;
  }
  const Sha256::Digest digest = whole_behind ? whole_behind->finish() : whole.finish();
  out.whole = hex_lower(digest);
  return out;
}

FileResult<Chunked> chunk_file(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return fail(file.error());
  return chunk_open_file(*file);
}

}  // namespace kestrabel::ingest
