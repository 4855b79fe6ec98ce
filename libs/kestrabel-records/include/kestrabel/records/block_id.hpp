#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kestrabel::records {

// The stable identities of document blocks. The same paragraph read again
// into the same decision gets the same id; a changed paragraph a new one.
// `count` is the number of earlier passages of the same reading with the
// same text, so a paragraph repeated word for word ends in :0, :1, ...

// "import:" + hex(SHA-256(decision NUL document NUL text)) + ":" + count
std::string plain_block_id(std::string_view decision, std::string_view document,
                           std::string_view text, std::uint64_t count);

// hex16(SHA-256(decision NUL document)) + ":" + hex16(SHA-256(text)) + ":" + count,
// hex16 being the first 16 hexadecimal digits.
std::string matched_block_id(std::string_view decision, std::string_view document,
                             std::string_view text, std::uint64_t count);

// Gives the ids of one reading's passages in document order, keeping the
// repeat counts.
class BlockIds {
 public:
  enum class Form : std::uint8_t { Plain, Matched };

  BlockIds(Form form, std::string decision, std::string document);

  std::string next(std::string_view text);

 private:
  Form form_;
  std::string decision_;
  std::string document_;
  std::map<std::string, std::uint64_t, std::less<>> seen_;
};

}  // namespace kestrabel::records
