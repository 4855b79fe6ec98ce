/*
 * Derives block ids from a decision, a document, the passage text and a repeat count. The plain
 * form hashes the three strings together, while the matched form hashes place and text apart, so
 * equal texts keep an equal middle part across documents. BlockIds supplies the count, so ids
 * depend on the order of calls to next.
 */
#include "kestrabel/records/block_id.hpp"

#include <utility>

#include "kestrabel/foundation/sha256.hpp"

namespace kestrabel::records {
namespace {

// The length is given because a view made from the bare literal would be empty. The separator
// keeps "ab" + "c" and "a" + "bc" from hashing alike.
constexpr std::string_view kNul{"\0", 1};

// The first 8 bytes of the digest give 16 hex digits.
std::string hex16(const Sha256::Digest& digest) {
  return hex_lower(std::span<const std::uint8_t>(digest.data(), 8));
}

}  // namespace

std::string plain_block_id(std::string_view decision, std::string_view document,
                           std::string_view text, std::uint64_t count) {
  Sha256 hash;
  hash.update(decision);
  hash.update(kNul);
  hash.update(document);
  hash.update(kNul);
  hash.update(text);
  const Sha256::Digest digest = hash.finish();
  return "import:" + hex_lower(digest) + ":" + std::to_string(count);
}

std::string matched_block_id(std::string_view decision, std::string_view document,
                             std::string_view text, std::uint64_t count) {
  Sha256 place;
  place.update(decision);
  place.update(kNul);
  place.update(document);
  return hex16(place.finish()) + ":" + hex16(Sha256::of(text)) + ":" + std::to_string(count);
}

BlockIds::BlockIds(Form form, std::string decision, std::string document)
    : form_(form), decision_(std::move(decision)), document_(std::move(document)) {}

std::string BlockIds::next(std::string_view text) {
  auto found = seen_.find(text);
  if (found == seen_.end()) found = seen_.emplace(std::string(text), 0).first;
  // The old count is used and then raised: the first "x" ends in ":0", the second in ":1".
  const std::uint64_t count = found->second++;
  return form_ == Form::Plain ? plain_block_id(decision_, document_, text, count)
                              : matched_block_id(decision_, document_, text, count);
}

}  // namespace kestrabel::records
