/*
 * Finds a picture's width and height from its leading bytes and container structure, without
 * decoding any pixels. The two public functions wrap an open file or a span in readers with the
 * same interface, and one template recognises the format by signature, reading fixed fields itself
 * or handing over to the JPEG, TIFF or HEIF walker. Readers move only forward and count offsets
 * from where reading began, so each parser must consume fields in stored order. An unrecognised
 * format or a short read ends in an empty result, while a stored size of zero is passed on as it
 * is.
 */
#include "kestrabel/ingest/pictures/picture_size.hpp"

#include "kestrabel/ingest/pictures/pictures.hpp"
#include "kestrabel/foundation/byte_order.hpp"

#include <unistd.h>

#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace kestrabel::ingest {

namespace {

// Sequential reader over an open file with one 8 KiB buffer.
class Buffered {
 public:
  // `base` is the file position the reading starts at.
  Buffered(OpenFile& file, std::uint64_t base) : file_(file), buffer_(8192), base_(base) {}

  // Refills the buffer only once it is used up. A read error and the end of the file both come
  // back as false.
  bool byte(std::uint8_t& out) {
    if (at_ == end_) {
      auto n = file_.read(buffer_);
      if (!n || *n == 0) return false;
      at_ = 0;
      end_ = *n;
    }
    out = buffer_[at_++];
    ++offset_;
    return true;
  }
  bool bytes(std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!byte(out[i])) return false;
    }
    return true;
  }
  // The file itself has been read ahead to the end of the buffer, so a longer skip seeks to an
  // absolute position: with base_ 100 and offset_ 20, skipping 10000 seeks to 10120.
  bool skip(std::uint64_t n) {
    if (n <= end_ - at_) {
      at_ += static_cast<std::size_t>(n);
      offset_ += n;
      return true;
    }
    // Past the buffer: position the file instead of reading through.
    if (!file_.seek(base_ + offset_ + n)) return false;
    offset_ += n;
    // Emptying the buffer makes the next byte() read from the new position instead of returning
    // stale bytes.
    at_ = end_ = 0;
    return true;
  }
  // Moves forward to an absolute offset (never back).
  bool forward_to(std::uint64_t offset) { return offset >= offset_ && skip(offset - offset_); }
  std::uint64_t offset() const { return offset_; }

 private:
  OpenFile& file_;
  std::vector<std::uint8_t> buffer_;
  // The unread bytes are [at_, end_); equal values mean the buffer is empty.
  std::size_t at_ = 0, end_ = 0;
  std::uint64_t base_;
  // Bytes consumed since base_, not the file's own position.
  std::uint64_t offset_ = 0;
};

// The same reading over bytes held in memory.
class InMemory {
 public:
  explicit InMemory(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool byte(std::uint8_t& out) {
    if (offset_ >= bytes_.size()) return false;
    out = bytes_[static_cast<std::size_t>(offset_++)];
    return true;
  }
  bool bytes(std::uint8_t* out, std::size_t n) {
    // A skip may have left offset_ past the end, so that is tested first; otherwise the
    // subtraction would wrap.
    if (offset_ > bytes_.size() || n > bytes_.size() - offset_) return false;
    std::memcpy(out, bytes_.data() + offset_, n);
    offset_ += n;
    return true;
  }
  // As with a file, positioning past the end succeeds and the next read fails.
  bool skip(std::uint64_t n) {
    if (n > UINT64_MAX - offset_) return false;
    offset_ += n;
    return true;
  }
  bool forward_to(std::uint64_t offset) { return offset >= offset_ && skip(offset - offset_); }
  std::uint64_t offset() const { return offset_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t offset_ = 0;
};

// Fields of at most four bytes.
std::uint32_t be(const std::uint8_t* p, std::size_t n) { return static_cast<std::uint32_t>(read_be(p, n)); }
std::uint32_t le(const std::uint8_t* p, std::size_t n) { return static_cast<std::uint32_t>(read_le(p, n)); }

using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// Expects the two SOI bytes to be consumed already, then hops from segment to segment until a
// frame header gives the size.
template <class In>
Size jpeg(In& in) {
  for (;;) {
    std::uint8_t b;
    if (!in.byte(b)) return std::nullopt;
    if (b != 0xFF) return std::nullopt;
    std::uint8_t marker;
    do {
      if (!in.byte(marker)) return std::nullopt;
    } while (marker == 0xFF);
    // These markers stand alone, with no length field to read.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    std::array<std::uint8_t, 2> len{};
    if (!in.bytes(len.data(), 2)) return std::nullopt;
    std::uint32_t length = be(len.data(), 2);
    // The length counts its own two bytes, so a smaller value would make length - 2 wrap.
    if (length < 2) return std::nullopt;
    bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      std::array<std::uint8_t, 5> f{};
      if (!in.bytes(f.data(), 5)) return std::nullopt;
      // After the precision byte come height, then width: 08 04 38 07 80 gives 1920 by 1080.
      return std::make_pair(be(f.data() + 3, 2), be(f.data() + 1, 2));
    }
    if (!in.skip(length - 2)) return std::nullopt;
  }
}

// `head` holds the 8 header bytes already read. Only the first directory is searched, and one
// placed before the current offset is refused.
template <class In>
Size tiff(In& in, const std::uint8_t* head) {
  bool little = head[0] == 'I';
  auto rd = [&](const std::uint8_t* p, std::size_t n) { return little ? le(p, n) : be(p, n); };
  std::uint32_t ifd = rd(head + 4, 4);
  if (!in.forward_to(ifd)) return std::nullopt;
  std::array<std::uint8_t, 2> count{};
  if (!in.bytes(count.data(), 2)) return std::nullopt;
  std::optional<std::uint32_t> w, h;
  for (std::uint32_t i = 0; i < rd(count.data(), 2); ++i) {
    std::array<std::uint8_t, 12> e{};
    if (!in.bytes(e.data(), 12)) return std::nullopt;
    std::uint32_t tag = rd(e.data(), 2), type = rd(e.data() + 2, 2);
    // A 16-bit value sits in the first two bytes of the 4-byte field. In big-endian order 00 C8 00
    // 00 is 200, but would read as 13107200 if taken whole.
    std::uint32_t value = type == 3 ? rd(e.data() + 8, 2) : rd(e.data() + 8, 4);
    if (tag == 256) w = value;
    if (tag == 257) h = value;
  }
  if (w && h) return std::make_pair(*w, *h);
  return std::nullopt;
}

// HEIF and AVIF: the first image spatial extent ("ispe") under
// meta / iprp / ipco, walking boxes in order.
template <class In>
Size heif(In& in, std::uint64_t end, int depth) {
  static constexpr std::string_view kPath[] = {"meta", "iprp", "ipco", "ispe"};
  while (in.offset() + 8 <= end) {
    std::array<std::uint8_t, 16> h{};
    if (!in.bytes(h.data(), 8)) return std::nullopt;
    std::uint64_t start = in.offset() - 8;
    std::uint64_t size = be(h.data(), 4);
    std::string_view type(reinterpret_cast<const char*>(h.data() + 4), 4);
    // Size 1 announces a 64-bit size after the type; size 0 means the box runs to the end of its
    // parent.
    if (size == 1) {
      if (!in.bytes(h.data() + 8, 8)) return std::nullopt;
      size = (static_cast<std::uint64_t>(be(h.data() + 8, 4)) << 32) | be(h.data() + 12, 4);
    } else if (size == 0) {
      size = end - start;
    }
    if (size < in.offset() - start || start + size > end) return std::nullopt;
    std::uint64_t box_end = start + size;
    if (type == kPath[depth]) {
      if (depth == 3) {
        // Four bytes of version and flags precede the width and height.
        std::array<std::uint8_t, 12> e{};
        if (!in.bytes(e.data(), 12)) return std::nullopt;
        return std::make_pair(be(e.data() + 4, 4), be(e.data() + 8, 4));
      }
      if (depth == 0 && !in.skip(4)) return std::nullopt;  // meta is a full box
      // The first matching box decides: if the search inside it fails, later siblings are not
      // tried.
      return heif(in, box_end, depth + 1);
    }
    if (!in.forward_to(box_end)) return std::nullopt;
  }
  return std::nullopt;
}

// The one header parser of both readers; `length` is the number of bytes
// from where reading starts to the end of the picture's data.
template <class In>
Size parse_header(In& in, std::uint64_t length) {
  std::array<std::uint8_t, 30> h{};
  std::uint8_t* p = h.data();
  // Only two bytes are taken at first because the JPEG walk must start right after SOI.
  if (!in.bytes(p, 2)) return std::nullopt;
  if (p[0] == 0xFF && p[1] == 0xD8) return jpeg(in);
  if (!in.bytes(p + 2, 6)) return std::nullopt;
  if ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
      (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42)) {
    return tiff(in, p);
  }
  if (p[0] == 'B' && p[1] == 'M') {
    if (!in.bytes(p + 8, 18)) return std::nullopt;
    std::uint32_t header = le(p + 14, 4);
    // The 12-byte header stores 16-bit dimensions; the longer ones use 32 bits.
    if (header == 12) return std::make_pair(le(p + 18, 2), le(p + 20, 2));
    // A negative height marks rows stored top down, so its magnitude is used: -200 gives 200.
    // Negating in 64 bits keeps the lowest 32-bit value from overflowing.
    auto height = static_cast<std::int32_t>(le(p + 22, 4));
    std::uint32_t ah = height < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(height))
                                  : static_cast<std::uint32_t>(height);
    return std::make_pair(le(p + 18, 4), ah);
  }
  if (p[0] == 'G' && p[1] == 'I' && p[2] == 'F' && p[3] == '8') {
    if (!in.bytes(p + 8, 2)) return std::nullopt;
    return std::make_pair(le(p + 6, 2), le(p + 8, 2));
  }
  if (p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') {
    if (!in.bytes(p + 8, 16)) return std::nullopt;
    return std::make_pair(be(p + 16, 4), be(p + 20, 4));
  }
  if (p[0] == 'R' && p[1] == 'I' && p[2] == 'F' && p[3] == 'F') {
    if (!in.bytes(p + 8, 22)) return std::nullopt;
    if (!(p[8] == 'W' && p[9] == 'E' && p[10] == 'B' && p[11] == 'P')) return std::nullopt;
    std::string_view chunk(reinterpret_cast<const char*>(p + 12), 4);
    if (chunk == "VP8 ") {
      // The low 14 bits are the size; the upper two hold a scaling hint.
      return std::make_pair(le(p + 26, 2) & 0x3FFF, le(p + 28, 2) & 0x3FFF);
    }
    if (chunk == "VP8L") {
      // Both dimensions are stored less one, in 14 bits each: 0x4AC18F gives 400 by 300.
      std::uint32_t bits = le(p + 21, 4);
      return std::make_pair((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") return std::make_pair(le(p + 24, 3) + 1, le(p + 27, 3) + 1);
  }
  if (std::string_view(reinterpret_cast<const char*>(p + 4), 4) == "ftyp") {
    std::uint64_t ftyp = be(p, 4);
    // The box size includes the 8 bytes already read; the jump passes over the brands.
    if (ftyp < 8 || !in.forward_to(ftyp)) return std::nullopt;
    return heif(in, length, 0);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(OpenFile& file) {
  auto facts = file.facts();
  if (!facts) return std::nullopt;
  auto base = ::lseek(file.native_handle(), 0, SEEK_CUR);
  if (base < 0) return std::nullopt;
  Buffered in(file, static_cast<std::uint64_t>(base));
  const auto start = static_cast<std::uint64_t>(base);
  // The length bounds only the HEIF box walk; a start at or beyond the file's end gives 0.
  return parse_header(in, facts->size > start ? facts->size - start : 0);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size_of_bytes(std::span<const std::uint8_t> bytes) {
  InMemory in(bytes);
  return parse_header(in, bytes.size());
}

}  // namespace kestrabel::ingest
