#include "kestrabel/kernel/bitset.hpp"

namespace kestrabel::kernel {

BitMatrix::BitMatrix(std::uint64_t size)
    : size_(size), words_per_row_((size + 63) / 64), words_(size * ((size + 63) / 64), 0) {}

void BitMatrix::set(std::uint64_t r, std::uint64_t c) {
  words_[r * words_per_row_ + c / 64] |= std::uint64_t{1} << (c % 64);
}

bool BitMatrix::test(std::uint64_t r, std::uint64_t c) const {
  return ((words_[r * words_per_row_ + c / 64] >> (c % 64)) & 1U) != 0;
}

void BitMatrix::union_rows(std::uint64_t dst, std::uint64_t src) {
  if (dst == src) {
    return;
  }
  std::uint64_t* d = words_.data() + dst * words_per_row_;
  const std::uint64_t* s = words_.data() + src * words_per_row_;
  for (std::uint64_t w = 0; w < words_per_row_; ++w) {
    d[w] |= s[w];
  }
}

std::span<const std::uint64_t> BitMatrix::row(std::uint64_t r) const {
  return {words_.data() + r * words_per_row_, words_per_row_};
}

std::span<std::uint64_t> BitMatrix::row(std::uint64_t r) {
  return {words_.data() + r * words_per_row_, words_per_row_};
}

std::uint64_t BitMatrix::and_count(std::uint64_t r, const BitMatrix& other, std::uint64_t s) const {
  const std::uint64_t* a = words_.data() + r * words_per_row_;
  const std::uint64_t* b = other.words_.data() + s * other.words_per_row_;
  std::uint64_t total = 0;
  for (std::uint64_t w = 0; w < words_per_row_; ++w) {
    total += static_cast<std::uint64_t>(__builtin_popcountll(a[w] & b[w]));
  }
  return total;
}

std::uint64_t BitMatrix::row_count(std::uint64_t r) const {
  std::uint64_t total = 0;
  for (const std::uint64_t word : row(r)) {
    total += static_cast<std::uint64_t>(__builtin_popcountll(word));
  }
  return total;
}

namespace {

// Transposes a 64 x 64 block held as 64 rows, bit c of row r being bit c
// (least significant first): swaps ever smaller off-diagonal quarters.
void transpose_block(std::uint64_t a[64]) {
  std::uint64_t mask = 0x00000000FFFFFFFFULL;
  for (unsigned j = 32; j != 0; j >>= 1, mask ^= mask << j) {
    for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
      a[k | j] ^= t;
      a[k] ^= t << j;
    }
  }
}

}  // namespace

BitMatrix BitMatrix::transposed() const {
  BitMatrix out(size_);
  std::uint64_t block[64];
  for (std::uint64_t br = 0; br < words_per_row_; ++br) {
    for (std::uint64_t bc = 0; bc < words_per_row_; ++bc) {
      for (std::uint64_t i = 0; i < 64; ++i) {
        const std::uint64_t r = br * 64 + i;
        block[i] = r < size_ ? words_[r * words_per_row_ + bc] : 0;
      }
      transpose_block(block);
      for (std::uint64_t i = 0; i < 64; ++i) {
        const std::uint64_t r = bc * 64 + i;
        if (r < size_) {
          out.words_[r * words_per_row_ + br] = block[i];
        }
      }
    }
  }
  return out;
}

}  // namespace kestrabel::kernel
