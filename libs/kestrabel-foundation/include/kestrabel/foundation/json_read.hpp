#pragma once

// Typed reading (and the matching writing) of JSON, written once against
// json::Source so that store columns, stored commands, window arguments and
// wire messages all read by the same rules:
//
//   - records (RecordForm): from an object, members in any order, unknown
//     members skipped with their values, a known member given twice refused
//     "duplicate field", a value of the wrong type refused where it is met,
//     missing members checked after the walk in field order ("missing
//     field"), optional members read as absent, lists marked `defaulted` read
//     as empty (null for a list is still refused); or from an array of the
//     members in field order: too few -> "invalid length N, expected struct X
//     with M elements", trailing `defaulted` members may be left off, too many
//     -> "invalid length N, expected M elements in sequence"; any other kind
//     -> "invalid type: …, expected struct X";
//   - pairs (std::pair) from two-element arrays ("a tuple of size 2");
//   - enumerations of names (EnumForm) from the name's string or a one-key
//     object whose value is null ("map with a single key", "string or map",
//     "unit"), `{}` too with ReadOptions::empty_object_as_unit;
//   - internally tagged unions (UnionForm): the tag key anywhere among the
//     members (matched as soon as it is read, so a missing, repeated or
//     unknown tag is refused with a place), the other members buffered and
//     then read by the variant's reader without places; or an array whose
//     first element is the tag. A tag read from a buffered value may be the
//     variant's position with ReadOptions::positional_tags;
//   - integers only from JSON integers of their width and sign ("invalid
//     type" for any float, 1.0 included; "invalid value" out of range;
//     wanted "u8", "u32", "u64", "i64"); floats from any number ("f32",
//     "f64"); strings ("a string"), booleans ("a boolean"), lists and sets
//     ("a sequence"), optional values (null is absent), free values.
//
// Worked example (tests/json_forms_test.cpp holds it as a fixture):
//
//   struct Attribution {
//     std::string judge;
//     std::uint32_t criterion_version = 0;
//     std::vector<std::string> slice;   // missing reads as empty
//   };
//
//   const json::RecordForm<Attribution>& attribution_form() {
//     static const auto form = json::RecordForm<Attribution>::record("Attribution", {
//         json::field<&Attribution::judge>("judge"),
//         json::field<&Attribution::criterion_version>("criterion_version"),
//         json::field<&Attribution::slice>("slice", json::Presence::defaulted),
//     });
//     return form;
//   }
//
//   template <> struct json::Codec<Attribution> {
//     static json::Read<Attribution> read(json::Source& s) {
//       return json::read_record(s, attribution_form());
//     }
//     static void write(json::Writer& w, const Attribution& a) {
//       json::write_record(w, attribution_form(), a);
//     }
//   };
//
//   // An internally tagged union {"kind": "preferred", "candidate": …} |
//   // {"kind": "tie"} | {"kind": "skip"}:
//   struct Outcome { enum class Kind { preferred, tie, skip } kind; std::string candidate; };
//   struct Preferred { std::string candidate; };
//
//   const json::UnionForm<Outcome>& outcome_form() {
//     static const auto preferred = json::RecordForm<Preferred>::variant(
//         "Outcome::Preferred", {json::field<&Preferred::candidate>("candidate")});
//     static const json::UnionForm<Outcome> form("kind", "Outcome", {
//         json::variant<Outcome>("preferred", preferred,
//             [](Preferred p) { return Outcome{Outcome::Kind::preferred, std::move(p.candidate)}; }),
//         json::unit_variant<Outcome>("tie", [] { return Outcome{Outcome::Kind::tie, {}}; }),
//         json::unit_variant<Outcome>("skip", [] { return Outcome{Outcome::Kind::skip, {}}; }),
//     });
//     return form;
//   }
//   // read: json::read_union(src, outcome_form());
//   // write: w.begin_object(); w.member("kind", "preferred");
//   //        w.member("candidate", o.candidate); w.end_object();
//
//   // Whole texts: json::read_body<Attribution>(text) (only whitespace may
//   // follow), or json::read_body<Command>(text, ReadOptions::operation_record()).
//   // A window argument already parsed: json::ValueSource src(value); read_record(src, form).
//
// Forms are built once (function-local statics) and must outlive every read;
// variant() keeps a reference to the record form it is given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_error.hpp"
#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/foundation/result.hpp"

namespace kestrabel::json {

// ---------------------------------------------------------------------------
// Scalar readers. Each peeks, reads and refuses with a placed error.

Read<bool> read_bool(Source& src);                 // "a boolean"
Read<std::string> read_string(Source& src);        // "a string"
Read<std::uint8_t> read_u8(Source& src);           // "u8"
Read<std::uint32_t> read_u32(Source& src);         // "u32"
Read<std::uint64_t> read_u64(Source& src);         // "u64"
Read<std::int64_t> read_i64(Source& src);          // "i64"
Read<float> read_f32(Source& src);                 // "f32"; any number, converted
Read<double> read_f64(Source& src);                // "f64"; any number
// Any value, in canonical order (a free value: see json_value.hpp).
Read<Value> read_free_value(Source& src);

namespace detail {
Read<std::uint64_t> read_unsigned(Source& src, std::uint64_t max, std::string_view wanted);
}  // namespace detail

// ---------------------------------------------------------------------------
// Codecs of the built-in types.
//
// A codec may be read-only (no write); containers of it are then read-only
// too, and a record field of it has no writer (write_record aborts on it).

template <class T>
concept writable = requires(Writer& w, const T& v) { Codec<T>::write(w, v); };

template <>
struct Codec<bool> {
  static Read<bool> read(Source& s) { return read_bool(s); }
  static void write(Writer& w, bool b) { w.boolean(b); }
};
template <>
struct Codec<std::string> {
  static Read<std::string> read(Source& s) { return read_string(s); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct Codec<std::uint8_t> {
  static Read<std::uint8_t> read(Source& s) { return read_u8(s); }
  static void write(Writer& w, std::uint8_t v) { w.unsigned_integer(v); }
};
template <>
struct Codec<std::uint32_t> {
  static Read<std::uint32_t> read(Source& s) { return read_u32(s); }
  static void write(Writer& w, std::uint32_t v) { w.unsigned_integer(v); }
};
template <>
struct Codec<std::uint64_t> {
  static Read<std::uint64_t> read(Source& s) { return read_u64(s); }
  static void write(Writer& w, std::uint64_t v) { w.unsigned_integer(v); }
};
template <>
struct Codec<std::int64_t> {
  static Read<std::int64_t> read(Source& s) { return read_i64(s); }
  static void write(Writer& w, std::int64_t v) { w.signed_integer(v); }
};
template <>
struct Codec<float> {
  static Read<float> read(Source& s) { return read_f32(s); }
  static void write(Writer& w, float v) { w.float32(v); }
};
template <>
struct Codec<double> {
  static Read<double> read(Source& s) { return read_f64(s); }
  static void write(Writer& w, double v) { w.float64(v); }
};
// A free value: read in canonical order, written in canonical order.
template <>
struct Codec<Value> {
  static Read<Value> read(Source& s) { return read_free_value(s); }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

// Null reads as absent; absent writes as null.
template <class T>
struct Codec<std::optional<T>> {
  static Read<std::optional<T>> read(Source& s) {
    KESTRABEL_TRY(Token t, s.peek());
    if (t == Token::null) {
      KESTRABEL_TRY_VOID(s.read_null());
      return std::optional<T>();
    }
    KESTRABEL_TRY(T v, Codec<T>::read(s));
    return std::optional<T>(std::move(v));
  }
  static void write(Writer& w, const std::optional<T>& v)
    requires writable<T>
  {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// Reads a JSON array element by element; `each` is called with the source
// positioned at every element. Refusals of the elements are placed.
template <class F>
Read<void> read_sequence(Source& src, F&& each) {
  KESTRABEL_TRY(Token t, src.peek());
  if (t != Token::array) return fail(src.refuse_type("a sequence"));
  KESTRABEL_TRY_VOID(src.begin_array());
  for (;;) {
    KESTRABEL_TRY(bool more, src.next_element());
    if (!more) return {};
    Read<void> r = each(src);
    if (!r) return fail(src.placed_at_close(std::move(r).error()));
  }
}

template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(Source& s) {
    std::vector<T> out;
    KESTRABEL_TRY_VOID(read_sequence(s, [&out](Source& e) -> Read<void> {
      KESTRABEL_TRY(T v, Codec<T>::read(e));
      out.push_back(std::move(v));
      return {};
    }));
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v)
    requires writable<T>
  {
    w.begin_array();
    for (const T& x : v) Codec<T>::write(w, x);
    w.end_array();
  }
};

// An ordered set: read from an array (a value given twice counts once),
// written in ascending order.
template <class T>
struct Codec<std::set<T>> {
  static Read<std::set<T>> read(Source& s) {
    std::set<T> out;
    KESTRABEL_TRY_VOID(read_sequence(s, [&out](Source& e) -> Read<void> {
      KESTRABEL_TRY(T v, Codec<T>::read(e));
      out.insert(std::move(v));
      return {};
    }));
    return out;
  }
  static void write(Writer& w, const std::set<T>& v)
    requires writable<T>
  {
    w.begin_array();
    for (const T& x : v) Codec<T>::write(w, x);
    w.end_array();
  }
};

// A pair: an array of exactly two values. Another kind, or fewer values,
// refused against "a tuple of size 2"; more against "2 elements in sequence".
Read<void> pair_begin(Source& src);
Read<void> pair_next(Source& src, std::size_t given);
Read<void> pair_end(Source& src);

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Read<std::pair<A, B>> read(Source& s) {
    KESTRABEL_TRY_VOID(pair_begin(s));
    KESTRABEL_TRY_VOID(pair_next(s, 0));
    Read<A> a = Codec<A>::read(s);
    if (!a) return fail(s.placed_at_close(std::move(a).error()));
    KESTRABEL_TRY_VOID(pair_next(s, 1));
    Read<B> b = Codec<B>::read(s);
    if (!b) return fail(s.placed_at_close(std::move(b).error()));
    KESTRABEL_TRY_VOID(pair_end(s));
    return std::pair<A, B>(std::move(a).value(), std::move(b).value());
  }
  static void write(Writer& w, const std::pair<A, B>& p)
    requires(writable<A> && writable<B>)
  {
    w.begin_array();
    Codec<A>::write(w, p.first);
    Codec<B>::write(w, p.second);
    w.end_array();
  }
};

// ---------------------------------------------------------------------------
// Records.

enum class Presence : std::uint8_t {
  // Missing from the object: "missing field". In the array form: must be given.
  required,
  // Missing from the object: left at its default (none for an optional). In
  // the array form: must be given (null is accepted where the type takes it).
  optional,
  // Missing from the object, or left off the end of the array form: left at
  // its default (an empty list, none).
  defaulted,
};

template <class R>
struct Field {
  std::string_view name;
  Presence presence = Presence::required;
  Read<void> (*read)(Source&, R&) = nullptr;
  void (*write)(Writer&, const R&) = nullptr;
};

namespace detail {
template <class P>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
  using record = R;
  using type = T;
};
[[noreturn]] void too_many_fields();
[[noreturn]] void read_only_field(std::string_view name);
}  // namespace detail

// The field of record member M, read and written by codec C (Codec of the
// member's type by default).
template <auto M, class C = Codec<typename detail::member_of<decltype(M)>::type>>
Field<typename detail::member_of<decltype(M)>::record> field(std::string_view name,
                                                             Presence presence = Presence::required) {
  using R = typename detail::member_of<decltype(M)>::record;
  using T = typename detail::member_of<decltype(M)>::type;
  Field<R> f{name, presence,
             [](Source& s, R& r) -> Read<void> {
               KESTRABEL_TRY(T v, C::read(s));
               r.*M = std::move(v);
               return {};
             },
             nullptr};
  if constexpr (requires(Writer& w, const T& v) { C::write(w, v); }) {
    f.write = [](Writer& w, const R& r) { C::write(w, r.*M); };
  }
  return f;
}

// A record's field table (at most 64 fields) and its expected texts.
template <class R>
class RecordForm {
 public:
  // A plain record: "struct {name}", "struct {name} with N elements".
  static RecordForm record(std::string_view name, std::vector<Field<R>> fields) {
    return RecordForm("struct " + std::string(name), std::move(fields));
  }
  // The fields of a union variant: "struct variant {name}" (name like
  // "Reply::Wait").
  static RecordForm variant(std::string_view name, std::vector<Field<R>> fields) {
    return RecordForm("struct variant " + std::string(name), std::move(fields));
  }

  // The same form refusing an array with too many members against `wanted`
  // instead of "{M} elements in sequence" (for a record whose format names
  // one text for any other length).
  RecordForm with_too_many(std::string wanted) && {
    too_many_ = std::move(wanted);
    return std::move(*this);
  }

  const std::string& expecting() const { return expecting_; }
  const std::string& too_few() const { return too_few_; }
  const std::string& too_many() const { return too_many_; }
  std::span<const Field<R>> fields() const { return fields_; }

 private:
  RecordForm(std::string expecting, std::vector<Field<R>> fields)
      : expecting_(std::move(expecting)), fields_(std::move(fields)) {
    if (fields_.size() > 64) detail::too_many_fields();
    too_few_ = with_elements(expecting_, fields_.size());
    too_many_ = elements_in_sequence(fields_.size());
  }

  std::string expecting_;
  std::string too_few_;
  std::string too_many_;
  std::vector<Field<R>> fields_;
};

// Reads the fields of `form` into `out` (object or array form).
template <class R>
Read<void> read_record_into(Source& src, const RecordForm<R>& form, R& out) {
  const auto fields = form.fields();
  KESTRABEL_TRY(Token t, src.peek());
  if (t == Token::object) {
    KESTRABEL_TRY_VOID(src.begin_object());
    std::uint64_t seen = 0;
    for (;;) {
      KESTRABEL_TRY(std::optional<std::string> key, src.next_key());
      if (!key) break;
      std::size_t i = 0;
      while (i < fields.size() && fields[i].name != *key) ++i;
      if (i == fields.size()) {
        KESTRABEL_TRY_VOID(src.skip_value());
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (seen & bit) return fail(src.placed(Error::duplicate_field(fields[i].name)));
      seen |= bit;
      Read<void> r = fields[i].read(src, out);
      if (!r) return fail(src.placed_at_close(std::move(r).error()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!(seen & (std::uint64_t{1} << i)) && fields[i].presence == Presence::required) {
        return fail(src.placed(Error::missing_field(fields[i].name)));
      }
    }
    return {};
  }
  if (t == Token::array) {
    KESTRABEL_TRY_VOID(src.begin_array());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      KESTRABEL_TRY(bool more, src.next_element());
      if (!more) {
        for (std::size_t j = i; j < fields.size(); ++j) {
          if (fields[j].presence != Presence::defaulted) {
            return fail(src.placed(Error::invalid_length(j, form.too_few())));
          }
        }
        return {};
      }
      Read<void> r = fields[i].read(src, out);
      if (!r) return fail(src.placed_at_close(std::move(r).error()));
    }
    KESTRABEL_TRY(bool more, src.next_element());
    if (!more) return {};
    std::size_t count = fields.size();
    while (more) {
      KESTRABEL_TRY_VOID(src.skip_value());
      ++count;
      KESTRABEL_TRY(bool again, src.next_element());
      more = again;
    }
    return fail(src.placed(Error::invalid_length(count, form.too_many())));
  }
  return fail(src.refuse_type(form.expecting()));
}

template <class R>
Read<R> read_record(Source& src, const RecordForm<R>& form) {
  R out{};
  KESTRABEL_TRY_VOID(read_record_into(src, form, out));
  return out;
}

// The members of `form`, without braces (e.g. after a union's tag).
template <class R>
void write_fields(Writer& w, const RecordForm<R>& form, const R& r) {
  for (const Field<R>& f : form.fields()) {
    if (f.write == nullptr) detail::read_only_field(f.name);
    w.key(f.name);
    f.write(w, r);
  }
}

// The record as an object of every field, in field order.
template <class R>
void write_record(Writer& w, const RecordForm<R>& form, const R& r) {
  w.begin_object();
  write_fields(w, form, r);
  w.end_object();
}

// ---------------------------------------------------------------------------
// Internally tagged unions.

template <class T>
struct Variant {
  std::string_view tag;
  // Reads the variant from a source over its buffered members: an object of
  // the members other than the tag (object form) or an array of the elements
  // after the tag (array form).
  std::function<Read<T>(Source&)> read;
};

// A variant whose fields are the record `form`; make(R&&) gives the T (or a
// Read<T>).
template <class T, class R, class F>
Variant<T> variant(std::string_view tag, const RecordForm<R>& form, F make) {
  return Variant<T>{tag, [&form, make](Source& s) -> Read<T> {
                      KESTRABEL_TRY(R r, read_record(s, form));
                      return make(std::move(r));
                    }};
}

namespace detail {
struct NoFields {};
const RecordForm<NoFields>& no_fields_form();
}  // namespace detail

// A variant without fields: other members are skipped; in the array form any
// element after the tag is refused ("0 elements in sequence").
template <class T, class F>
Variant<T> unit_variant(std::string_view tag, F make) {
  return Variant<T>{tag, [make](Source& s) -> Read<T> {
                      KESTRABEL_TRY_VOID(read_record(s, detail::no_fields_form()));
                      return make();
                    }};
}

// The tags of a union and their matching (used by UnionForm, usable alone
// for a union whose reading is hand-written, e.g. the op of a command).
class TagSet {
 public:
  TagSet(std::string_view tag_key, std::string_view name, std::vector<std::string_view> tags);

  std::string_view tag_key() const { return tag_key_; }
  // "internally tagged enum {name}"
  const std::string& expecting() const { return expecting_; }
  std::span<const std::string_view> tags() const { return tags_; }
  std::optional<std::size_t> index_of(std::string_view tag) const;

  // Reads a tag value at the source's position and gives the variant index:
  // a string matched byte for byte ("unknown variant" with the list
  // otherwise); from a buffered source with positional_tags also an unsigned
  // position; any other value "invalid type: …, expected variant
  // identifier". Refusals are placed.
  Read<std::size_t> read_tag(Source& src) const;

 private:
  std::string tag_key_;
  std::string expecting_;
  std::vector<std::string_view> tags_;
  std::string list_;
};

// Reads the union's object or array form and buffers the members other than
// the tag (read_union does this, then calls the variant). Refusals up to the
// end of the object or array are placed.
struct Tagged {
  std::size_t index = 0;
  Value members;  // an object (object form) or an array (array form)
};
Read<Tagged> read_tagged(Source& src, const TagSet& tags);

template <class T>
class UnionForm {
 public:
  UnionForm(std::string_view tag_key, std::string_view name, std::vector<Variant<T>> variants)
      : tags_(tag_key, name, tags_of(variants)), variants_(std::move(variants)) {}

  const TagSet& tags() const { return tags_; }
  std::span<const Variant<T>> variants() const { return variants_; }

 private:
  static std::vector<std::string_view> tags_of(const std::vector<Variant<T>>& v) {
    std::vector<std::string_view> out;
    out.reserve(v.size());
    for (const auto& x : v) out.push_back(x.tag);
    return out;
  }

  TagSet tags_;
  std::vector<Variant<T>> variants_;
};

// The tagged union at the source's position. The variant's own refusals
// (read from the buffered members) carry no place; an enclosing streamed
// reader adds the place at which it stopped.
template <class T>
Read<T> read_union(Source& src, const UnionForm<T>& form) {
  KESTRABEL_TRY(Tagged tagged, read_tagged(src, form.tags()));
  ValueSource body(tagged.members, src.options());
  return form.variants()[tagged.index].read(body);
}

// ---------------------------------------------------------------------------
// Enumerations of names.

template <class E>
class EnumForm {
 public:
  EnumForm(std::initializer_list<std::pair<std::string_view, E>> entries) : entries_(entries) {
    names_.reserve(entries_.size());
    for (const auto& e : entries_) names_.push_back(e.first);
  }

  std::span<const std::string_view> names() const { return names_; }
  std::optional<E> find(std::string_view name) const {
    for (const auto& e : entries_) {
      if (e.first == name) return e.second;
    }
    return std::nullopt;
  }
  // The name of a value (empty for a value not in the table).
  std::string_view name_of(E value) const {
    for (const auto& e : entries_) {
      if (e.second == value) return e.first;
    }
    return {};
  }

 private:
  std::vector<std::pair<std::string_view, E>> entries_;
  std::vector<std::string_view> names_;
};

// Reads one name (string or one-key object) and gives its index in `names`.
Read<std::size_t> read_enum_index(Source& src, std::span<const std::string_view> names);

template <class E>
Read<E> read_enum(Source& src, const EnumForm<E>& form) {
  KESTRABEL_TRY(std::size_t i, read_enum_index(src, form.names()));
  return *form.find(form.names()[i]);
}

template <class E>
void write_enum(Writer& w, const EnumForm<E>& form, E value) {
  w.string(form.name_of(value));
}

// ---------------------------------------------------------------------------
// Whole texts.

// One value read by `reader` (a callable Source& -> Read<T>) from a whole
// text: a fresh TextSource with the full nesting budget, then only
// whitespace may follow ("trailing characters" at the first other byte).
// The trailing check runs only after the value was read.
template <class F>
auto read_body_with(std::string_view text, F&& reader, ReadOptions options = {})
    -> decltype(reader(std::declval<Source&>())) {
  TextSource src(text, options);
  auto value = reader(src);
  if (!value) return value;
  Read<void> end = src.finish();
  if (!end) return fail(std::move(end).error());
  return value;
}

template <class T>
Read<T> read_body(std::string_view text, ReadOptions options = {}) {
  return read_body_with(
      text, [](Source& s) { return Codec<T>::read(s); }, options);
}

}  // namespace kestrabel::json
