#pragma once

// json::Writer: the one JSON writer of the system. Compact text (no spaces or
// line breaks) into one growable buffer, in one pass:
//   - members in the order written (records write every member, absent
//     optional values as null);
//   - strings escape only the quotation mark, the backslash, \b \t \n \f \r
//     and every other byte below 0x20 as \u00xx with lower-case hex digits;
//   - integers in plain decimal (the most negative i64 in full);
//   - floats: not finite -> null; finite -> the shortest digits that read
//     back at the float's own width, in plain notation with at least one
//     fractional digit while the decimal exponent E of the first significant
//     digit lies in -5..15 (f64) or -6..12 (f32): 2.0, 120.0, 0.00001, 0.0,
//     -0.0; otherwise d[.ddd]e±X: 1e+16, 1.5e+16, 1e-6, 2.5e-7;
//   - a free Value: objects in ascending byte order of member names, a
//     repeated name keeping its last value.
// Commas and colons are placed by the writer itself.
//
// A record writes itself with member(), which uses json::Codec<T>
// (json_read.hpp) for the value:
//
//   void write_attribution(json::Writer& w, const Attribution& a) {
//     w.begin_object();
//     w.member("judge", a.judge);
//     w.member("criterion_version", a.criterion_version);
//     w.member("slice", a.slice);
//     w.end_object();
//   }
//
// or, with the record's field table, json::write_record (json_read.hpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrabel/foundation/present_memory.hpp"

namespace kestrabel::json {

class Value;

// The reading and writing of one C++ type; specialised in json_read.hpp for
// the built-in types and by each record.
template <class T, class Enable = void>
struct Codec;

class Writer {
 public:
  Writer() = default;

  void null();
  void boolean(bool b);
  void unsigned_integer(std::uint64_t u);
  void signed_integer(std::int64_t i);
  void float64(double d);
  void float32(float f);
  void string(std::string_view s);
  // One string whose text is `first` followed by `second`, without joining
  // them first.
  void string(std::string_view first, std::string_view second);
  // A free value: objects in canonical order (see above).
  void value(const Value& v);
  // An already written JSON value, appended as it stands.
  void raw(std::string_view json);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's name; its value follows.
  void key(std::string_view name);

  // key(name), then the value: text through string(), anything else through
  // Codec<T>::write.
  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  template <class T>
    requires(!std::is_convertible_v<const T&, std::string_view>)
  void member(std::string_view name, const T& v) {
    key(name);
    Codec<T>::write(*this, v);
  }
  // One value through Codec<T>::write.
  template <class T>
  void write(const T& v) {
    Codec<T>::write(*this, v);
  }

  // Room for a text of about this length, so that a large one is not
  // copied again each time it outgrows its room.
  void reserve(std::size_t length) { out_.reserve(length); }
  // The same, the room made present before it is written (make_present).
  void reserve_present(std::size_t length) { reserve_present(length, length); }
  // Room for `length`, of which the first `present` bytes are made present.
  void reserve_present(std::size_t length, std::size_t present) {
    out_.reserve(length);
    make_present(out_.data() + out_.size(), std::min(present, out_.capacity() - out_.size()));
  }

  const std::string& text() const { return out_; }
  std::string take() {
    need_comma_ = false;
    return std::move(out_);
  }
  void clear() {
    out_.clear();
    need_comma_ = false;
  }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
  }

  std::string out_;
  bool need_comma_ = false;  // a value was completed at this level
};

// The JSON text of one value through Codec<T>.
template <class T>
std::string to_json(const T& v) {
  Writer w;
  w.write(v);
  return w.take();
}

// About the length of a long list's text, for Writer::reserve: the median
// length of a few items spread over the list, times its length, with a
// quarter to spare; 0 for a list of 64 items or fewer. The median, so that
// one huge item among small ones does not make the room far larger than the
// text (it is at most two and a half times the text).
template <class T, class WriteOne>
std::size_t list_length_estimate(const std::vector<T>& items, WriteOne write_one) {
  constexpr std::size_t kSamples = 64;
  if (items.size() <= kSamples) return 0;
  const std::size_t step = items.size() / kSamples;
  std::vector<std::size_t> lengths;
  Writer sample;
  for (std::size_t i = 0; i < items.size(); i += step) {
    sample.clear();
    write_one(sample, items[i]);
    lengths.push_back(sample.text().size() + 1);  // and its comma
  }
  const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
  std::nth_element(lengths.begin(), middle, lengths.end());
  return *middle * items.size() / 4 * 5;
}

// The formatting rules above, appending to a buffer.
void append_json_string(std::string& out, std::string_view s);
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);
std::string format_f64(double d);
std::string format_f32(float f);

}  // namespace kestrabel::json
