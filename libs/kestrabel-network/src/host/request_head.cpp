#include "host/request_head.hpp"

#include <cstring>
#include <string_view>

#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::network {

namespace {

constexpr std::string_view kAuthorization = "authorization";

bool refused_by_beast(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

void AuthorizationBytes::pass(std::span<char> bytes) {
  char* at = bytes.data();
  char* const end = at + bytes.size();
  while (at < end) {
    // Lines other than the authorization field's are only looked through
    // for their end.
    if (at_ == At::start_line || (at_ == At::value && !authorization_)) {
      auto* line_end = static_cast<char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (line_end == nullptr) return;
      at = line_end + 1;
      at_ = At::line_start;
      continue;
    }
    char& c = *at++;
    switch (at_) {
      case At::line_start:
        if (c == '\r') {
          at_ = At::end_cr;
        } else if (c == ' ' || c == '\t') {
          at_ = At::value;  // a folded line goes on the field before it
        } else {
          name_length_ = 1;
          name_matches_ = ascii_lower(c) == kAuthorization[0];
          at_ = At::name;
        }
        break;
      case At::name:
        if (c == ':') {
          authorization_ = name_matches_ && name_length_ == kAuthorization.size();
          at_ = At::value;
        } else if (c == '\n') {
          at_ = At::line_start;
        } else {
          name_matches_ = name_matches_ && name_length_ < kAuthorization.size() && ascii_lower(c) == kAuthorization[name_length_];
          ++name_length_;
        }
        break;
      case At::value:
        // A carriage return stays as it is: before the line feed it ends the
        // line, anywhere else Beast refuses it.
        if (c == '\n') {
          at_ = At::line_start;
        } else if (c != '\r' && refused_by_beast(static_cast<unsigned char>(c))) {
          c = static_cast<char>(0xFF);
        }
        break;
      case At::end_cr:
        at_ = At::done;
        break;
      case At::start_line:
      case At::done:
        return;
    }
  }
}

}  // namespace kestrabel::network
