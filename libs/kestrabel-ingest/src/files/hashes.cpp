/*
 * Identifies an open file by its bytes, either with a lowercase hex SHA-256 of all that is read or
 * with a cheaper fingerprint from size, modified time, first span and, for larger files, last
 * span. Both read on from the file's current position, so a caller that has read already must seek
 * to 0 first.
 */
#include "kestrabel/ingest/files/hashes.hpp"

#include <vector>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/records/fingerprint.hpp"

namespace kestrabel::ingest {

FileResult<std::string> file_sha256(OpenFile& file) {
  std::vector<std::uint8_t> buffer(HASH_READ_BLOCK);
  Sha256 state;
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    state.update(std::span<const std::uint8_t>(buffer.data(), *n));
  }
  auto digest = state.finish();
  return hex_lower(digest);
}

// The digest's form is the operation records' (a media item's checksum);
// only the reading is done here, through the already opened file.
FileResult<std::string> fingerprint_of_open_file(OpenFile& file, std::uint64_t size,
                                                  std::uint64_t modified_ms) {
  std::vector<std::uint8_t> head(FINGERPRINT_SPAN);
  auto n = file.read_full(head);
  if (!n) return fail(n.error());
  head.resize(*n);
  std::vector<std::uint8_t> tail;
  // The tail is taken when it cannot overlap the head. With a span of 10, a file of 21 bytes gives
  // 0 to 9 and 11 to 20; one of 20 gives its head alone.
  if (size > 2 * FINGERPRINT_SPAN) {
    auto sought = file.seek_from_end(FINGERPRINT_SPAN);
    if (!sought) return fail(sought.error());
    tail.resize(FINGERPRINT_SPAN);
    auto t = file.read_full(tail);
    if (!t) return fail(t.error());
    tail.resize(*t);
  }
  return records::fingerprint_digest(size, modified_ms, head, tail);
}

FileResult<std::string> file_fingerprint(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return fail(file.error());
  auto facts = file->facts();
  if (!facts) return fail(facts.error());
  return fingerprint_of_open_file(*file, facts->size, facts->modified_ms.value_or(0));
}

}  // namespace kestrabel::ingest
