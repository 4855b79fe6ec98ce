#include "host/request_head.hpp"

#include <string_view>

namespace kestrabel::network {

namespace {

constexpr std::string_view kAuthorization = "authorization";

bool refused_by_beast(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void AuthorizationBytes::pass(std::span<char> bytes) {
  for (char& c : bytes) {
    switch (at_) {
      case At::start_line:
        if (c == '\n') at_ = At::line_start;
        break;
      case At::line_start:
        if (c == '\r') {
          at_ = At::end_cr;
        } else if (c == ' ' || c == '\t') {
          at_ = At::value;  // a folded line goes on the field before it
        } else {
          name_length_ = 1;
          name_matches_ = lower(c) == kAuthorization[0];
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
          name_matches_ = name_matches_ && name_length_ < kAuthorization.size() && lower(c) == kAuthorization[name_length_];
          ++name_length_;
        }
        break;
      case At::value:
        if (c == '\r') {
          at_ = At::value_cr;
        } else if (c == '\n') {
          at_ = At::line_start;  // a bare line feed, which Beast refuses
        } else if (authorization_ && refused_by_beast(static_cast<unsigned char>(c))) {
          c = static_cast<char>(0xFF);
        }
        break;
      case At::value_cr:
        at_ = c == '\n' ? At::line_start : At::value;  // a bare carriage return, which Beast refuses
        break;
      case At::end_cr:
        at_ = At::done;
        break;
      case At::done:
        return;
    }
  }
}

}  // namespace kestrabel::network
