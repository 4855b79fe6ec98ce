/*
 * Square bit matrices kept either as packed 64-bit words or, for zero, identity and off-diagonal,
 * as just a form tag. Reads answer from the tag where they can. Code that needs real words gets
 * them from laid_out, which builds them once in a Layout held by shared_ptr. The mutating methods
 * first call own_words, which turns the matrix into plain words for good. Bits past the last
 * column must stay zero, because counting and comparison take whole words.
 */
#include "kestrabel/kernel/bitset.hpp"

namespace kestrabel::kernel {

// Rounds each row up to whole words: size 70 gives 2 words per row and 140 zeroed words in all.
BitMatrix::BitMatrix(std::uint64_t size)
    : size_(size), words_per_row_((size + 63) / 64), words_(size * ((size + 63) / 64), 0) {}

// Leaves words_ empty, so a formed matrix allocates no rows until some caller needs them.
BitMatrix::BitMatrix(std::uint64_t size, Form form)
    : size_(size), words_per_row_((size + 63) / 64), form_(form), layout_(std::make_shared<Layout>()) {}

BitMatrix BitMatrix::zero(std::uint64_t size) { return BitMatrix(size, Form::Zero); }
BitMatrix BitMatrix::identity(std::uint64_t size) { return BitMatrix(size, Form::Identity); }
BitMatrix BitMatrix::off_diagonal(std::uint64_t size) { return BitMatrix(size, Form::OffDiagonal); }

// Valid only while form_ is not Words, since own_words drops layout_ afterwards. Concurrent
// readers may call it: call_once lets one of them build, and the others wait.
const std::vector<std::uint64_t>& BitMatrix::laid_out() const {
  // The acquire load pairs with the release store below, so a non-null pointer means the words are
  // completely written. At size 0 data() may be null, and then call_once alone prevents a second
  // build.
  if (layout_->ready.load(std::memory_order_acquire) != nullptr) return layout_->words;
  std::call_once(layout_->once, [this] {
    std::vector<std::uint64_t>& words = layout_->words;
    const std::uint64_t wpr = words_per_row_;
    const std::uint64_t tail = size_ % 64;
    // Keeps the valid columns of a row's last word: size 70 leaves tail 6 and mask 0x3F. A tail of
    // 0 means the word is full and needs all ones.
    const std::uint64_t last_mask = tail == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << tail) - 1;
    words.assign(size_ * wpr, form_ == Form::OffDiagonal ? ~std::uint64_t{0} : 0);
    for (std::uint64_t r = 0; r < size_; ++r) {
      std::uint64_t* row = words.data() + r * wpr;
      const std::uint64_t bit = std::uint64_t{1} << (r % 64);
      if (form_ == Form::Identity) {
        row[r / 64] |= bit;
      } else if (form_ == Form::OffDiagonal) {
        // The fill set whole words, so the columns past size_ are cleared here, then the diagonal
        // bit.
        row[wpr - 1] &= last_mask;
        row[r / 64] &= ~bit;
      }
    }
    layout_->ready.store(words.data(), std::memory_order_release);
  });
  return layout_->words;
}

// Copies the shared layout instead of moving it, because other matrices may still hold the same
// Layout.
void BitMatrix::own_words() {
  if (form_ == Form::Words) return;
  words_ = laid_out();
  form_ = Form::Words;
  layout_.reset();
}

void BitMatrix::set(std::uint64_t r, std::uint64_t c) {
  own_words();
  words_[r * words_per_row_ + c / 64] |= std::uint64_t{1} << (c % 64);
}

void BitMatrix::union_rows(std::uint64_t dst, std::uint64_t src) {
  if (dst == src) {
    return;
  }
  // Must come before the pointers are taken, because it can replace the storage of words_.
  own_words();
  std::uint64_t* d = words_.data() + dst * words_per_row_;
  const std::uint64_t* s = words_.data() + src * words_per_row_;
  for (std::uint64_t w = 0; w < words_per_row_; ++w) {
    d[w] |= s[w];
  }
}

// Writable access gives up the form even if the caller only reads. Callers must not set bits at or
// past size_.
std::span<std::uint64_t> BitMatrix::row(std::uint64_t r) {
  own_words();
  return {words_.data() + r * words_per_row_, words_per_row_};
}

// Counts the columns set in both row r here and row s of other. Both matrices must have the same
// size, since this one's row width drives the loop.
std::uint64_t BitMatrix::and_count(std::uint64_t r, const BitMatrix& other, std::uint64_t s) const {
  if (form_ != Form::Words || other.form_ != Form::Words) {
    // One row given by its form: the other row's count, less what the form
    // leaves out.
    if (form_ == Form::Zero || other.form_ == Form::Zero) return 0;
    // Row r of the identity holds column r alone, so the count is whether other has that bit.
    if (form_ == Form::Identity) return other.test(s, r) ? 1 : 0;
    if (other.form_ == Form::Identity) return test(r, s) ? 1 : 0;
    // Works for two off-diagonal matrices too: with size 5, r = 1 and s = 2, row s counts 4 and
    // contains column 1, which leaves 3.
    if (form_ == Form::OffDiagonal) return other.row_count(s) - (other.test(s, r) ? 1 : 0);
    return row_count(r) - (test(r, s) ? 1 : 0);
  }
  const std::uint64_t* a = words_.data() + r * words_per_row_;
  const std::uint64_t* b = other.words_.data() + s * other.words_per_row_;
  std::uint64_t total = 0;
  for (std::uint64_t w = 0; w < words_per_row_; ++w) {
    total += static_cast<std::uint64_t>(__builtin_popcountll(a[w] & b[w]));
  }
  return total;
}

std::uint64_t BitMatrix::row_count(std::uint64_t r) const {
  switch (form_) {
    case Form::Words: break;
    case Form::Zero: return 0;
    case Form::Identity: return 1;
    case Form::OffDiagonal: return size_ - 1;
  }
  std::uint64_t total = 0;
  for (const std::uint64_t word : row(r)) {
    total += static_cast<std::uint64_t>(__builtin_popcountll(word));
  }
  return total;
}

// Returns a half-open range [first, last) of word indices outside which the row is zero; {0, 0}
// stands for an empty row.
std::pair<std::uint64_t, std::uint64_t> BitMatrix::nonzero_words(std::uint64_t r) const {
  switch (form_) {
    case Form::Words: break;
    case Form::Zero: return {0, 0};
    case Form::Identity: return {r / 64, r / 64 + 1};
    case Form::OffDiagonal:
      // Every column but r: the last word is empty when r alone stands in it.
      if (size_ < 2) return {0, 0};
      // With size 65, row 64 has no bit in its second word and gives {0, 1}, while row 3 gives {0,
      // 2}.
      return {0, size_ % 64 == 1 && r == size_ - 1 ? words_per_row_ - 1 : words_per_row_};
  }
  const auto words = row(r);
  std::uint64_t first = 0;
  while (first < words.size() && words[first] == 0) ++first;
  if (first == words.size()) return {0, 0};
  std::uint64_t last = words.size();
  while (words[last - 1] == 0) --last;
  return {first, last};
}

bool BitMatrix::operator==(const BitMatrix& other) const {
  if (size_ != other.size_) return false;
  // Different forms can still hold equal bits, as zero and off-diagonal do at size 1, so only
  // equal forms are decided here.
  if (form_ == other.form_ && form_ != Form::Words) return true;
  return words() == other.words();
}

namespace {

// Transposes a 64 x 64 block held as 64 rows, bit c of row r being bit c
// (least significant first): swaps ever smaller off-diagonal quarters.
void transpose_block(std::uint64_t a[64]) {
  std::uint64_t mask = 0x00000000FFFFFFFFULL;
  // Halving j also refines the mask: after 32 comes 16 with 0x0000FFFF0000FFFF.
  for (unsigned j = 32; j != 0; j >>= 1, mask ^= mask << j) {
    // Visits just the rows whose bit j is clear; each is paired with row k | j.
    for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      // An exclusive-or swap of the high part of row k with the low part of row k | j.
      const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
      a[k | j] ^= t;
      a[k] ^= t << j;
    }
  }
}

}  // namespace

BitMatrix BitMatrix::transposed() const {
  if (form_ != Form::Words) return *this;  // every form is symmetric
  BitMatrix out(size_);
  std::uint64_t block[64];
  for (std::uint64_t br = 0; br < words_per_row_; ++br) {
    for (std::uint64_t bc = 0; bc < words_per_row_; ++bc) {
      for (std::uint64_t i = 0; i < 64; ++i) {
        const std::uint64_t r = br * 64 + i;
        // Rows past size_ are read as zero, which also keeps the padding columns of the result
        // zero.
        block[i] = r < size_ ? words_[r * words_per_row_ + bc] : 0;
      }
      transpose_block(block);
      for (std::uint64_t i = 0; i < 64; ++i) {
        const std::uint64_t r = bc * 64 + i;
        if (r < size_) {
          // Block (br, bc) lands at (bc, br), so the row and word roles are exchanged.
          out.words_[r * words_per_row_ + br] = block[i];
        }
      }
    }
  }
  return out;
}

}  // namespace kestrabel::kernel
