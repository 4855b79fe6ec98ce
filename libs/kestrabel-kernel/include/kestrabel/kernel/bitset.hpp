#pragma once
// A square matrix of bits over the groups of a preference graph.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace kestrabel::kernel {

// Bit (r, c) is bit c mod 64 (least significant first) of word
// r * words_per_row + c / 64. Every row has the same number of words and the
// bits past the last column stay zero, so whole-word operations never see
// phantom columns.
//
// A matrix made by zero(), identity() or off_diagonal() holds no words: its
// bits follow from its form, and tests, counts, walks and transposes read
// them from there. Its words are laid out on the first call that needs them
// (row, words), once, even when several threads ask at the same time; a
// write lays them out first, as the matrix's own.
class BitMatrix {
 public:
  BitMatrix() = default;
  // A size x size matrix, all bits zero.
  explicit BitMatrix(std::uint64_t size);

  // The same bits as BitMatrix(size), identity and every bit off the
  // diagonal, without words until they are asked for.
  static BitMatrix zero(std::uint64_t size);
  static BitMatrix identity(std::uint64_t size);
  static BitMatrix off_diagonal(std::uint64_t size);

  std::uint64_t size() const { return size_; }
  std::uint64_t words_per_row() const { return words_per_row_; }
  const std::vector<std::uint64_t>& words() const {
    if (form_ == Form::Words) [[likely]] {
      return words_;
    }
    return laid_out();
  }

  void set(std::uint64_t r, std::uint64_t c);
  bool test(std::uint64_t r, std::uint64_t c) const {
    if (form_ == Form::Words) [[likely]] {
      return ((words_[r * words_per_row_ + c / 64] >> (c % 64)) & 1U) != 0;
    }
    return form_ == Form::Identity ? r == c : form_ == Form::OffDiagonal && r != c;
  }
  // Row dst becomes dst OR src; nothing happens when dst == src.
  void union_rows(std::uint64_t dst, std::uint64_t src);

  std::span<const std::uint64_t> row(std::uint64_t r) const {
    return {data() + r * words_per_row_, words_per_row_};
  }
  std::span<std::uint64_t> row(std::uint64_t r);

  // Number of set bits in row r of this matrix AND row s of other; both
  // matrices must have the same size.
  std::uint64_t and_count(std::uint64_t r, const BitMatrix& other, std::uint64_t s) const;
  // Number of set bits in row r.
  std::uint64_t row_count(std::uint64_t r) const;
  // Words [first, last) of row r hold all its set bits ({0, 0} when
  // none); read from the form without laying out its words.
  std::pair<std::uint64_t, std::uint64_t> nonzero_words(std::uint64_t r) const;
  // The matrix with bit (c, r) set for every set bit (r, c).
  BitMatrix transposed() const;

  // Calls f(c) for every set column c of row r, ascending.
  template <class F>
  void for_each_in_row(std::uint64_t r, F&& f) const {
    switch (form_) {
      case Form::Words: break;
      case Form::Zero: return;
      case Form::Identity: f(r); return;
      case Form::OffDiagonal:
        for (std::uint64_t c = 0; c < size_; ++c) {
          if (c != r) f(c);
        }
        return;
    }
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

  // Equal when the sizes and every bit are equal, whatever the form.
  bool operator==(const BitMatrix& other) const;

 private:
  enum class Form : std::uint8_t { Words, Zero, Identity, OffDiagonal };
  // The words of a matrix held by its form, laid out once.
  struct Layout {
    std::once_flag once;
    std::vector<std::uint64_t> words;
    // Set once the words are laid out: later reads skip the once_flag.
    std::atomic<const std::uint64_t*> ready{nullptr};
  };
  BitMatrix(std::uint64_t size, Form form);
  const std::vector<std::uint64_t>& laid_out() const;
  // Takes the words of the form as its own, so that they can be written.
  void own_words();
  const std::uint64_t* data() const {
    if (form_ == Form::Words) [[likely]] {
      return words_.data();
    }
    if (const std::uint64_t* words = layout_->ready.load(std::memory_order_acquire)) {
      return words;
    }
    return laid_out().data();
  }

  std::uint64_t size_ = 0;
  std::uint64_t words_per_row_ = 0;
  Form form_ = Form::Words;
  std::vector<std::uint64_t> words_;  // Form::Words only
  std::shared_ptr<Layout> layout_;    // the other forms; shared by copies
};

}  // namespace kestrabel::kernel
