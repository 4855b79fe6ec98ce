#pragma once

#include <cstddef>
#include <span>

namespace kestrabel::network {

// Beast refuses a request head whose field values hold a control byte or
// DEL as malformed. The token rule of /ask reads such a byte in the
// authorization header as an empty token instead, so before Beast parses a
// head those bytes of that header's value are rewritten as 0xFF: a byte that
// Beast lets through and that the token rule refuses alike. Every other part
// of the head keeps Beast's own judgement, and bytes after the head are left
// alone.
class AuthorizationBytes {
 public:
  // The head's next bytes, in order, rewritten in place.
  void pass(std::span<char> bytes);

 private:
  enum class At { start_line, line_start, name, value, end_cr, done };
  At at_ = At::start_line;
  std::size_t name_length_ = 0;
  bool name_matches_ = true;
  bool authorization_ = false;
};

}  // namespace kestrabel::network
