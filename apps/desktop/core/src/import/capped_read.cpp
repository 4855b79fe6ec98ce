/*
 * Reads a whole file into memory under a byte cap. The size of the opened file is checked before
 * the buffer is allocated, that many bytes are read in one call, and a loop then picks up what was
 * added since.
 */
#include "capped_read.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "kestrabel/ingest/files/file_access.hpp"

namespace kestrabel::core::importing {

CappedRead read_capped(const std::filesystem::path& path, std::uint64_t cap) {
  auto opened = ingest::open_ordinary_file(path);
  if (!opened) return CappedRead{CappedRead::Outcome::FAILED, opened.error().text};
  ingest::OpenFile file = std::move(opened).value();
  auto facts = file.facts();
  if (!facts) return CappedRead{CappedRead::Outcome::FAILED, facts.error().text};
  if (facts.value().size > cap) return CappedRead{CappedRead::Outcome::TOO_LARGE, {}};
  std::string bytes(static_cast<std::size_t>(facts.value().size), '\0');
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  auto got = file.read_full(std::span<std::uint8_t>(data, bytes.size()));
  if (!got) return CappedRead{CappedRead::Outcome::FAILED, got.error().text};
  // The file may have shrunk since facts(), so the zero-filled tail that was not read is cut off.
  bytes.resize(got.value());
  // A file that grew meanwhile: one more byte tells whether it passed the cap.
  while (bytes.size() < cap + 1) {
    std::uint8_t chunk[65536];
    // With a cap of 100 and 100 bytes held, want is 1; getting that byte makes 101, which ends the
    // loop as TOO_LARGE.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, cap + 1 - bytes.size()));
    auto more = file.read(std::span<std::uint8_t>(chunk, want));
    if (!more) return CappedRead{CappedRead::Outcome::FAILED, more.error().text};
    if (more.value() == 0) break;
    bytes.append(reinterpret_cast<const char*>(chunk), more.value());
  }
  if (bytes.size() > cap) return CappedRead{CappedRead::Outcome::TOO_LARGE, {}};
  return CappedRead{CappedRead::Outcome::READ, std::move(bytes)};
}

}  // namespace kestrabel::core::importing
