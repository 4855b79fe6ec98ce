/*
 * Writes a ZIP archive of stored, uncompressed entries to a file descriptor, without knowing any
 * entry's size beforehand. For each entry start_entry puts a header with placeholders, write
 * streams the content while adding up checksum and size, and finish_entry goes back to fill the
 * header in. One entry is open at a time, held in current_, and finish comes last to append the
 * directory. Entry offsets double as file positions when patching, so the archive has to begin at
 * the start of the file.
 */
#include "kestrabel/core/export/zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/foundation/part_file.hpp"

namespace kestrabel::core::exports {

namespace {

constexpr std::size_t kBufferSize = 8192;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kVersion = 45;
constexpr std::uint16_t kMadeBy = 0x032D;  // UNIX, 4.5
// DOS date for 1 January 1980: day 1 in the low five bits, month 1 above them (1 + 32 = 0x21),
// year 0. A fixed date keeps the time of the export out of the archive.
constexpr std::uint16_t kDate1980 = 0x0021;
constexpr std::uint32_t kRegularFile = 0x81A40000;  // mode 0100644 in the upper half

// Builds records low byte first, as ZIP wants: u32(0x04034b50) appends 50 4b 03 04. A value wider
// than its field keeps only its low bits.
struct Bytes {
  std::vector<std::uint8_t> data;
  void u16(std::uint64_t v) {
    for (int i = 0; i < 2; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view s) { data.insert(data.end(), s.begin(), s.end()); }
};

bool ascii(std::string_view name) {
  for (char c : name) {
    // Without the cast a signed char of 0x80 or more would be negative and pass as ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The ZIP64 field: both sizes, and the offset when it does not fit 32 bits.
void zip64_field(Bytes& b, std::uint64_t size, std::uint64_t offset) {
  // The 32-bit value 0xFFFFFFFF itself means "look in the ZIP64 field", so an offset equal to it
  // already counts as far.
  const bool far = offset >= kMax32;
  b.u16(0x0001);
  b.u16(far ? 24 : 16);
  // Stored content has the same compressed and uncompressed size, hence the same number twice.
  b.u64(size);
  b.u64(size);
  if (far) b.u64(offset);
}

Result<void> write_at(int fd, const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = write_all_at(fd, text, offset); !written) return fail(system_error_text(written.error()));
  return ok_result;
}

}  // namespace

ZipWriter::ZipWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }

Result<void> ZipWriter::flush() {
  const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
  if (auto written = write_all(fd_, text); !written) return fail(system_error_text(written.error()));
  // Cleared only after a successful write; after a failure the bytes stay in the buffer.
  buffer_.clear();
  return ok_result;
}

// Fills the buffer and flushes whenever it is full: 20000 bytes into an empty one cause two writes
// of 8192 and leave 3616 waiting.
Result<void> ZipWriter::put(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t room = kBufferSize - buffer_.size();
    const std::size_t take = std::min(room, bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    // Counts bytes when they are buffered, not when they reach the disk, so offsets taken from it
    // are right before a flush.
    position_ += take;
    if (buffer_.size() == kBufferSize) KESTRABEL_TRY_VOID(flush());
  }
  return ok_result;
}

Result<void> ZipWriter::start_entry(std::string_view name) {
  // The offset is taken before the header is put, so it points at the header's first byte.
  current_ = Central{std::string(name), position_, 0, 0};
  Bytes b;
  b.u32(0x04034b50);
  b.u16(kVersion);
  // Bit 0x0800 tells readers that the name is UTF-8.
  b.u16(ascii(name) ? 0 : 0x0800);
  b.u16(0);  // stored
  b.u16(0);  // 00:00:00
  b.u16(kDate1980);
  b.u32(0);  // CRC-32, filled in by finish_entry
  b.u32(kMax32);
  b.u32(kMax32);
  b.u16(name.size());
  // Field length plus its 4-byte head: 16 + 4 = 20, or 24 + 4 = 28 with the offset. It depends on
  // the offset alone, so finish_entry can overwrite the field at the same length.
  b.u16(current_.offset >= kMax32 ? 28 : 20);
  b.text(name);
  zip64_field(b, 0, current_.offset);
  return put(b.data);
}

Result<void> ZipWriter::write(std::span<const std::uint8_t> bytes) {
  current_.crc = static_cast<std::uint32_t>(crc32_z(current_.crc, bytes.data(), bytes.size()));
  current_.size += bytes.size();
  return put(bytes);
}

Result<void> ZipWriter::finish_entry() {
  // The header may still sit in the buffer; patching first would let a later flush write the
  // placeholders over the real values.
  KESTRABEL_TRY_VOID(flush());
  Bytes crc;
  crc.u32(current_.crc);
  // The CRC follows the 4-byte signature and five 16-bit fields: 4 + 10 = 14.
  KESTRABEL_TRY_VOID(write_at(fd_, crc.data, current_.offset + 14));
  Bytes field;
  zip64_field(field, current_.size, current_.offset);
  // The fixed header is 30 bytes, then the name: for "a.txt" at offset 0 the field starts at 35.
  KESTRABEL_TRY_VOID(write_at(fd_, field.data, current_.offset + 30 + current_.name.size()));
  central_.push_back(std::move(current_));
  current_ = Central{};
  return ok_result;
}

Result<void> ZipWriter::finish() {
  const std::uint64_t directory_offset = position_;
  for (const auto& entry : central_) {
    Bytes b;
    b.u32(0x02014b50);
    b.u16(kMadeBy);
    b.u16(kVersion);
    b.u16(ascii(entry.name) ? 0 : 0x0800);
    b.u16(0);
    b.u16(0);
    b.u16(kDate1980);
    b.u32(entry.crc);
    b.u32(kMax32);
    b.u32(kMax32);
    b.u16(entry.name.size());
    b.u16(entry.offset >= kMax32 ? 28 : 20);
    b.u16(0);  // comment
    b.u16(0);  // disk
    b.u16(0);  // internal attributes
    b.u32(kRegularFile);
    // Clamped to the marker in exactly the cases where zip64_field adds the real offset.
    b.u32(std::min(entry.offset, kMax32));
    b.text(entry.name);
    zip64_field(b, entry.size, entry.offset);
    KESTRABEL_TRY_VOID(put(b.data));
  }
  const std::uint64_t directory_size = position_ - directory_offset;
  const std::uint64_t count = central_.size();
  Bytes end;
  if (count >= 0xFFFF || directory_offset >= kMax32 || directory_size >= kMax32) {
    const std::uint64_t record_offset = position_;
    end.u32(0x06064b50);
    // Bytes of this record after the size field itself: 2 + 2 + 4 + 4 + 4 × 8 = 44.
    end.u64(44);
    end.u16(kMadeBy);
    end.u16(kVersion);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(directory_size);
    end.u64(directory_offset);
    end.u32(0x07064b50);
    end.u32(0);
    // The locator points back to the ZIP64 record, which starts where position_ stood before `end`
    // is put.
    end.u64(record_offset);
    end.u32(1);
  }
  end.u32(0x06054b50);
  end.u16(0);
  end.u16(0);
  // With 70000 entries this says 65535, and the reader takes the true count from the ZIP64 record
  // above.
  end.u16(std::min<std::uint64_t>(count, 0xFFFF));
  end.u16(std::min<std::uint64_t>(count, 0xFFFF));
  end.u32(std::min(directory_size, kMax32));
  end.u32(std::min(directory_offset, kMax32));
  end.u16(0);
  KESTRABEL_TRY_VOID(put(end.data));
  return flush();
}

}  // namespace kestrabel::core::exports
