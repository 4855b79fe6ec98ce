#pragma once

// Our own ZIP writer of stored entries. Every entry carries the ZIP64 field
// whatever its size, with fixed times and attributes, so the same files
// always give the same bytes. libzip cannot write this layout: it stamps its
// own made-by value, writes real sizes below 4 GiB and adds ZIP64 fields only
// when needed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::core::exports {

class ZipWriter {
 public:
  // Writes to `fd` (open for writing, at offset 0); the caller closes it.
  explicit ZipWriter(int fd);

  // Errors are "{message} (os error {n})".
  Result<void> start_entry(std::string_view name);
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Fills in the local header: the CRC-32 and the final ZIP64 sizes.
  Result<void> finish_entry();
  // The central directory and the end records, then the buffer flushed.
  Result<void> finish();

  std::uint64_t entries() const { return central_.size(); }

 private:
  struct Central {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };
  Result<void> put(std::span<const std::uint8_t> bytes);
  Result<void> flush();

  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = 0;  // bytes written or buffered
  std::vector<Central> central_;
  Central current_;
};

}  // namespace kestrabel::core::exports
