/*
 * Turns a file into a lower-case hex SHA-256, over the whole content or over a cheap sample. The
 * sample covers the size, the modification time and blocks from the file's start and, if it is
 * long, its end. An error in opening, reading or seeking goes back to the caller in place of a
 * digest.
 */
#include "kestrabel/ingest/hashes.hpp"

#include <array>
#include <vector>

#include "kestrabel/foundation/sha256.hpp"

namespace kestrabel::ingest {

FileResult<std::string> file_sha256(OpenFile& file) {
  std::vector<std::uint8_t> buffer(HASH_READ_BLOCK);
  Sha256 state;
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return fail(n.error());
    // A read of zero bytes marks the end, so an empty file gets the digest of no input.
    if (*n == 0) break;
    state.update(std::span<const std::uint8_t>(buffer.data(), *n));
  }
  auto digest = state.finish();
  return hex_lower(digest);
}

FileResult<std::string> fingerprint_of_open_file(OpenFile& file, std::uint64_t size,
                                                  std::uint64_t modified_ms) {
  Sha256 state;
  std::array<std::uint8_t, 16> head{};
  for (std::size_t i = 0; i < 8; ++i) {
    // Lowest byte first, whatever the machine: size 258 puts 2 in head[0] and 1 in head[1].
    head[i] = static_cast<std::uint8_t>(size >> (8 * i));
    head[8 + i] = static_cast<std::uint8_t>(modified_ms >> (8 * i));
  }
  state.update(head);
  std::vector<std::uint8_t> buffer(FINGERPRINT_SPAN);
  auto n = file.read(buffer);
  if (!n) return fail(n.error());
  state.update(std::span<const std::uint8_t>(buffer.data(), *n));
  // Only past twice the span, so the two blocks cannot overlap.
  if (size > 2 * FINGERPRINT_SPAN) {
    auto sought = file.seek_from_end(FINGERPRINT_SPAN);
    if (!sought) return fail(sought.error());
    auto t = file.read(buffer);
    if (!t) return fail(t.error());
    state.update(std::span<const std::uint8_t>(buffer.data(), *t));
  }
  auto digest = state.finish();
  return hex_lower(digest);
}

FileResult<std::string> file_fingerprint(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return fail(file.error());
  auto facts = file->facts();
  if (!facts) return fail(facts.error());
  // An unknown modification time is hashed as 0.
  return fingerprint_of_open_file(*file, facts->size, facts->modified_ms.value_or(0));
}

}  // namespace kestrabel::ingest
