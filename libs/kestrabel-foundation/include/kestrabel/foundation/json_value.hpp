#pragma once

// json::Value: a buffered JSON tree, as the reader produces it.
//
// Number classes are settled when a number is read and kept:
//   - no fraction, no exponent and 0..18446744073709551615  -> unsigned_integer
//   - no fraction, no exponent and -9223372036854775808..-1 -> signed_integer
//   - everything else (3.0, 3e0, -0, integers beyond those) -> floating
// A signed_integer is always negative: Value(std::int64_t) with a value >= 0
// makes an unsigned_integer, so the two integer kinds never overlap.
//
// Objects keep their members in text order, repeated names included, so that
// readers can see a duplicate. A "free" value (one that the system keeps as a
// document tree) is normalised with canonical(): members in ascending byte
// order of their names, a repeated name keeping its last value. The writer
// writes any object in that canonical order.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrabel::json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,
  signed_integer,
  floating,
  string,
  array,
  object,
};

class Value;

struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  // The constructors are defined after Member below: the variant holds a
  // vector of an incomplete type until then, which some compilers refuse to
  // instantiate inside the class.
  Value();  // null
  Value(std::nullptr_t);  // NOLINT: null
  Value(bool b);  // NOLINT
  Value(std::uint64_t u);  // NOLINT
  Value(std::uint32_t u);  // NOLINT
  Value(std::int64_t i);  // NOLINT: >= 0 becomes unsigned_integer
  Value(int i);  // NOLINT
  Value(double d);  // NOLINT
  Value(std::string s);  // NOLINT
  Value(std::string_view s);  // NOLINT
  Value(const char* s);  // NOLINT
  Value(Array a);  // NOLINT
  Value(Object o);  // NOLINT

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const {
    return kind() == Kind::unsigned_integer || kind() == Kind::signed_integer ||
           kind() == Kind::floating;
  }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors; each requires the matching kind (aborts otherwise).
  bool as_bool() const;
  std::uint64_t as_unsigned() const;
  std::int64_t as_signed() const;
  double as_float() const;  // the floating kind only
  double as_number() const;  // any number kind, converted to double
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // The first member with this name, or nullptr (objects only; nullptr for
  // any other kind).
  const Value* find(std::string_view name) const;

  // This value with every object, at any depth, in canonical order:
  // ascending byte order of names, a repeated name keeping its last value.
  Value canonical() const&;
  Value canonical() &&;

  // Structural equality: same kinds, same numbers (floats bit-compared as
  // doubles with ==), same member order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>
      data_;
};

struct Member {
  std::string name;
  Value value;

  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(std::uint64_t u) : data_(u) {}
inline Value::Value(std::uint32_t u) : data_(std::uint64_t{u}) {}
inline Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(double d) : data_(d) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}

}  // namespace kestrabel::json
