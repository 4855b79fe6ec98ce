/*
 * Builds the store's errors and renders them as text. Each factory puts its argument into one
 * alternative of a single variant, and display, debug and text then switch on kind() and read the
 * alternative back by position. The order of the alternatives, the positions used here and the
 * values of Kind therefore have to agree: a std::get on an alternative that is not held throws.
 */
#include "kestrabel/store/error.hpp"

#include "kestrabel/foundation/json_error.hpp"

namespace kestrabel::store {

namespace {

// The debug form of a text: double quotes, with quotes, backslashes and
// control characters escaped.
std::string quoted(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte of 0x80 or more is negative and would pass the test for control
    // characters; as unsigned, UTF-8 bytes are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      out += "\\u{";
      if (u >= 0x10) out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
      out.push_back('}');
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

StoreError::StoreError(SqliteError error) : data_(std::move(error)) {}
// Only the message is kept, so the result looks the same as one made by corrupt() from a string.
StoreError::StoreError(const json::Error& error) : data_(Corrupt{error.message()}) {}
StoreError::StoreError(kernel::KernelError error) : data_(std::move(error)) {}

StoreError StoreError::sqlite(SqliteError error) { return StoreError(std::move(error)); }
StoreError StoreError::corrupt(std::string why) { return StoreError(Data(Corrupt{std::move(why)})); }
StoreError StoreError::corrupt(const json::Error& error) { return StoreError(error); }
StoreError StoreError::not_found(std::string what) { return StoreError(Data(NotFound{std::move(what)})); }
StoreError StoreError::refused(std::string sentence) { return StoreError(Data(Refused{std::move(sentence)})); }
StoreError StoreError::kernel(kernel::KernelError error) { return StoreError(std::move(error)); }

std::string StoreError::display() const {
  switch (kind()) {
    case Kind::Sqlite: return "database error: " + std::get<0>(data_).message;
    case Kind::Corrupt: return "stored data could not be read: " + std::get<1>(data_).why;
    case Kind::NotFound: return std::get<2>(data_).what + " not found";
    case Kind::Refused: return std::get<3>(data_).sentence;
    case Kind::Kernel: return "stored history is not valid: " + std::get<4>(data_).message();
  }
  return {};
}

std::string StoreError::debug() const {
  switch (kind()) {
    case Kind::Sqlite: return "Sqlite(" + std::get<0>(data_).debug() + ")";
    case Kind::Corrupt: return "Corrupt(" + quoted(std::get<1>(data_).why) + ")";
    case Kind::NotFound: return "NotFound(" + quoted(std::get<2>(data_).what) + ")";
    case Kind::Refused: return "Refused(" + quoted(std::get<3>(data_).sentence) + ")";
    case Kind::Kernel: return "Kernel(" + std::get<4>(data_).debug() + ")";
  }
  return {};
}

// The bare string the error was made with, without the wording display() adds; SQLite and kernel
// errors give an empty string.
std::string StoreError::text() const {
  switch (kind()) {
    case Kind::Corrupt: return std::get<1>(data_).why;
    case Kind::NotFound: return std::get<2>(data_).what;
    case Kind::Refused: return std::get<3>(data_).sentence;
    default: return {};
  }
}

}  // namespace kestrabel::store
