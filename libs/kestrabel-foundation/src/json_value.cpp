/*
 * Gives checked access to the variant inside a JSON value and brings values into a canonical form,
 * with object members sorted by name and names unique. The as_ accessors return the held
 * alternative or end the program through wrong_kind, so callers test the kind first. canonical()
 * relies on canonicalize, which descends through arrays and objects and changes them in place; the
 * const overload therefore works on a copy.
 */
#include "kestrabel/foundation/json_value.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kestrabel::json {

namespace {
[[noreturn]] void wrong_kind(const char* what) {
  std::fprintf(stderr, "json::Value: %s on a value of another kind\n", what);
  std::abort();
}

void canonicalize(Value& v);

// The stable sort keeps equal names in text order, on which the choice of the last one depends:
// b:1, a:2, b:3 becomes a:2, b:3.
void canonicalize_object(Object& members) {
  for (Member& m : members) canonicalize(m.value);
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.name < b.name; });
  // Among equal names (adjacent now, in text order) the last one stays.
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
    // out never runs ahead of i, so entries still to be compared are not overwritten; the test
    // avoids moving a member onto itself.
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

void canonicalize(Value& v) {
  if (v.is_array()) {
    for (Value& x : v.as_array()) canonicalize(x);
  } else if (v.is_object()) {
    canonicalize_object(v.as_object());
  }
}
}  // namespace

// Stores non-negative numbers as unsigned, so 5 compares equal whichever integer type it came
// from.
Value::Value(std::int64_t i) {
  if (i >= 0) {
    data_ = static_cast<std::uint64_t>(i);
  } else {
    data_ = i;
  }
}

bool Value::as_bool() const {
  if (auto* p = std::get_if<bool>(&data_)) return *p;
  wrong_kind("as_bool");
}
std::uint64_t Value::as_unsigned() const {
  if (auto* p = std::get_if<std::uint64_t>(&data_)) return *p;
  wrong_kind("as_unsigned");
}
std::int64_t Value::as_signed() const {
  if (auto* p = std::get_if<std::int64_t>(&data_)) return *p;
  wrong_kind("as_signed");
}
double Value::as_float() const {
  if (auto* p = std::get_if<double>(&data_)) return *p;
  wrong_kind("as_float");
}
// Accepts all three number kinds; integers beyond 2^53 may be rounded.
double Value::as_number() const {
  switch (kind()) {
    case Kind::unsigned_integer:
      return static_cast<double>(std::get<std::uint64_t>(data_));
    case Kind::signed_integer:
      return static_cast<double>(std::get<std::int64_t>(data_));
    case Kind::floating:
      return std::get<double>(data_);
    default:
      wrong_kind("as_number");
  }
}
const std::string& Value::as_string() const {
  if (auto* p = std::get_if<std::string>(&data_)) return *p;
  wrong_kind("as_string");
}
std::string& Value::as_string() {
  if (auto* p = std::get_if<std::string>(&data_)) return *p;
  wrong_kind("as_string");
}
const Array& Value::as_array() const {
  if (auto* p = std::get_if<Array>(&data_)) return *p;
  wrong_kind("as_array");
}
Array& Value::as_array() {
  if (auto* p = std::get_if<Array>(&data_)) return *p;
  wrong_kind("as_array");
}
const Object& Value::as_object() const {
  if (auto* p = std::get_if<Object>(&data_)) return *p;
  wrong_kind("as_object");
}
Object& Value::as_object() {
  if (auto* p = std::get_if<Object>(&data_)) return *p;
  wrong_kind("as_object");
}

// Null means no such member or no object at all; a member holding JSON null gives a non-null
// pointer. Among repeated names the first is found, whereas canonical() keeps the last.
const Value* Value::find(std::string_view name) const {
  const auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) return nullptr;
  for (const Member& m : *members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

Value Value::canonical() const& {
  Value copy = *this;
  canonicalize(copy);
  return copy;
}

Value Value::canonical() && {
  canonicalize(*this);
  return std::move(*this);
}

// The variants must hold the same alternative, so 1 and 1.0 differ.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

}  // namespace kestrabel::json
