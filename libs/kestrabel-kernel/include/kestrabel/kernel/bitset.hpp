#pragma once
// A square matrix of bits over the groups of a preference graph.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrabel::kernel {

// Bit (r, c) is bit c mod 64 (least significant first) of word
// r * words_per_row + c / 64. Every row has the same number of words and the
// bits past the last column stay zero, so whole-word operations never see
// phantom columns.
class BitMatrix {
 public:
  BitMatrix() = default;
  // A size x size matrix, all bits zero.
  explicit BitMatrix(std::uint64_t size);

  std::uint64_t size() const { return size_; }
  std::uint64_t words_per_row() const { return words_per_row_; }
  const std::vector<std::uint64_t>& words() const { return words_; }

  void set(std::uint64_t r, std::uint64_t c);
  bool test(std::uint64_t r, std::uint64_t c) const;
  // Row dst becomes dst OR src; nothing happens when dst == src.
  void union_rows(std::uint64_t dst, std::uint64_t src);

  std::span<const std::uint64_t> row(std::uint64_t r) const;
  std::span<std::uint64_t> row(std::uint64_t r);

  // Number of set bits in row r of this matrix AND row s of other; both
  // matrices must have the same size.
  std::uint64_t and_count(std::uint64_t r, const BitMatrix& other, std::uint64_t s) const;
  // Number of set bits in row r.
  std::uint64_t row_count(std::uint64_t r) const;
  // The matrix with bit (c, r) set for every set bit (r, c).
  BitMatrix transposed() const;

  // Calls f(c) for every set column c of row r, ascending.
  template <class F>
  void for_each_in_row(std::uint64_t r, F&& f) const {
    const auto words = row(r);
    for (std::uint64_t w = 0; w < words.size(); ++w) {
      std::uint64_t bits = words[w];
      while (bits != 0) {
        const auto bit = static_cast<std::uint64_t>(__builtin_ctzll(bits));
        f(w * 64 + bit);
        bits &= bits - 1;
      }
    }
  }

  bool operator==(const BitMatrix&) const = default;

 private:
  std::uint64_t size_ = 0;
  std::uint64_t words_per_row_ = 0;
  std::vector<std::uint64_t> words_;
};

}  // namespace kestrabel::kernel
