#pragma once

// ASCII case: only A-Z and a-z change; every other byte, UTF-8 included,
// stays as it is, whatever the process's locale. Header-only, so that the
// media element built apart from the libraries can use it too.

#include <string>
#include <string_view>

namespace kestrabel {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal when lowered.
constexpr bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `prefix`, compared lowered.
constexpr bool ascii_starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_equal_folded(text.substr(0, prefix.size()), prefix);
}

}  // namespace kestrabel
