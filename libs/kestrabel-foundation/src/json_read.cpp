/*
 * Reads typed values from a JSON Source: scalars, pairs, tagged objects and enum names. Each
 * reader peeks at the next token, refuses a wrong type with its own wording of what was wanted,
 * and only then consumes. Failures return at once through the TRY macros, leaving the Source
 * wherever it had got to, so a caller cannot simply try another reader on it. Errors made here
 * pass through src.placed(), while those from the Source's own calls are handed on unchanged.
 */
#include "kestrabel/foundation/json_read.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace kestrabel::json {

namespace {
constexpr std::string_view tuple_of_two = "a tuple of size 2";
}  // namespace

Read<bool> read_bool(Source& src) {
  KESTRABEL_TRY(Token t, src.peek());
  if (t != Token::boolean) return fail(src.refuse_type("a boolean"));
  return src.read_bool();
}

Read<std::string> read_string(Source& src) {
  KESTRABEL_TRY(Token t, src.peek());
  if (t != Token::string) return fail(src.refuse_type("a string"));
  return src.read_string();
}

namespace detail {
// The narrower readers share this and pass their own maximum, which is what makes their later
// casts lossless. For u8, 255 is returned and 256 fails with "invalid value: integer `256`,
// expected u8".
Read<std::uint64_t> read_unsigned(Source& src, std::uint64_t max, std::string_view wanted) {
  KESTRABEL_TRY(Token t, src.peek());
  if (t != Token::number) return fail(src.refuse_type(wanted));
  KESTRABEL_TRY(Number n, src.read_number());
  switch (n.kind) {
    case Kind::unsigned_integer:
      if (n.u > max) return fail(src.placed(Error::invalid_value(describe_integer(n.u), wanted)));
      return n.u;
    // An integer of the signed kind is refused as a bad value, since the type is right but the
    // number does not fit; a floating number is refused as a bad type, even when it is whole.
    case Kind::signed_integer:
      return fail(src.placed(Error::invalid_value(describe_integer(n.i), wanted)));
    default:
      return fail(src.placed(Error::invalid_type(describe_float(n.d), wanted)));
  }
}
}  // namespace detail

Read<std::uint8_t> read_u8(Source& src) {
  KESTRABEL_TRY(std::uint64_t v, detail::read_unsigned(src, 0xFF, "u8"));
  return static_cast<std::uint8_t>(v);
}

Read<std::uint32_t> read_u32(Source& src) {
  KESTRABEL_TRY(std::uint64_t v, detail::read_unsigned(src, 0xFFFF'FFFF, "u32"));
  return static_cast<std::uint32_t>(v);
}

Read<std::uint64_t> read_u64(Source& src) {
  return detail::read_unsigned(src, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Read<std::int64_t> read_i64(Source& src) {
  KESTRABEL_TRY(Token t, src.peek());
  if (t != Token::number) return fail(src.refuse_type("i64"));
  KESTRABEL_TRY(Number n, src.read_number());
  switch (n.kind) {
    case Kind::unsigned_integer:
      // The comparison is made unsigned, before the cast: 9223372036854775807 passes, and one more
      // is refused instead of wrapping to a negative number.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(src.placed(Error::invalid_value(describe_integer(n.u), "i64")));
      }
      return static_cast<std::int64_t>(n.u);
    case Kind::signed_integer:
      return n.i;
    default:
      return fail(src.placed(Error::invalid_type(describe_float(n.d), "i64")));
  }
}

namespace {
// Integers are accepted as well as floating numbers. Those beyond 2^53 may be rounded:
// 9007199254740993 has no double of its own.
Read<double> read_number_as_double(Source& src, std::string_view wanted) {
  KESTRABEL_TRY(Token t, src.peek());
  if (t != Token::number) return fail(src.refuse_type(wanted));
  KESTRABEL_TRY(Number n, src.read_number());
  switch (n.kind) {
    case Kind::unsigned_integer:
      return static_cast<double>(n.u);
    case Kind::signed_integer:
      return static_cast<double>(n.i);
    default:
      return n.d;
  }
}
}  // namespace

Read<double> read_f64(Source& src) { return read_number_as_double(src, "f64"); }

Read<float> read_f32(Source& src) {
  KESTRABEL_TRY(double d, read_number_as_double(src, "f32"));
  // Beyond the float range (after rounding) is an infinity, as a narrowing
  // conversion gives on IEEE hardware; spelt out to stay defined.
  constexpr double limit = 3.4028235677973366e38;  // halfway above FLT_MAX
  // The halfway point itself counts as infinity, because rounding to even goes up there; hence >=
  // and not >. A value between FLT_MAX and the limit still becomes FLT_MAX.
  if (d >= limit) return std::numeric_limits<float>::infinity();
  if (d <= -limit) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

Read<Value> read_free_value(Source& src) {
  KESTRABEL_TRY(Value v, src.read_value());
  return std::move(v).canonical();
}

// A pair is read in order: pair_begin(), then pair_next() before each of the two elements, then
// pair_end(). The caller reads the elements itself between these calls.
Read<void> pair_begin(Source& src) {
  KESTRABEL_TRY(Token t, src.peek());
  if (t != Token::array) return fail(src.refuse_type(tuple_of_two));
  return src.begin_array();
}

// `given` is the number of elements already read, and is used only for the message: an array that
// ends after one is reported as "invalid length 1, expected a tuple of size 2".
Read<void> pair_next(Source& src, std::size_t given) {
  KESTRABEL_TRY(bool more, src.next_element());
  if (!more) return fail(src.placed(Error::invalid_length(given, tuple_of_two)));
  return {};
}

Read<void> pair_end(Source& src) {
  KESTRABEL_TRY(bool more, src.next_element());
  // Both elements have been read by now, so counting starts at 2. Extra elements are skipped, not
  // refused at the first, so that the error can tell the full length: [1,2,3,4] reports 4.
  std::size_t count = 2;
  while (more) {
    KESTRABEL_TRY_VOID(src.skip_value());
    ++count;
    KESTRABEL_TRY(bool again, src.next_element());
    more = again;
  }
  if (count != 2) return fail(src.placed(Error::invalid_length(count, elements_in_sequence(2))));
  return {};
}

namespace detail {
// A form with too many fields is a mistake in the program, not in its input, so the process ends
// instead of returning an Error.
void too_many_fields() {
  std::fputs("json::RecordForm: more than 64 fields\n", stderr);
  std::abort();
}

void read_only_field(std::string_view name) {
  // A string_view need not end in a zero, so the length is passed as the precision, which printf
  // takes as an int.
  std::fprintf(stderr, "json::write_record: field `%.*s` has no writer\n",
               static_cast<int>(name.size()), name.data());
  std::abort();
}

const RecordForm<NoFields>& no_fields_form() {
  // Built on first use and then shared; the language makes that first call thread-safe, and the
  // reference stays valid until the process ends.
  static const auto form = RecordForm<NoFields>::variant("", {});
  return form;
}
}  // namespace detail

// Members are initialised in the order of their declaration, whatever the order here. list_ is
// worded from tags_, so tags_ must be declared before it. The tags are views: their text must
// outlive the set.
TagSet::TagSet(std::string_view tag_key, std::string_view name, std::vector<std::string_view> tags)
    : tag_key_(tag_key),
      expecting_("internally tagged enum " + std::string(name)),
      tags_(std::move(tags)),
      list_(expected_list(tags_)) {}

std::optional<std::size_t> TagSet::index_of(std::string_view tag) const {
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    if (tags_[i] == tag) return i;
  }
  return std::nullopt;
}

Read<std::size_t> TagSet::read_tag(Source& src) const {
  KESTRABEL_TRY(Token t, src.peek());
  if (t == Token::string) {
    KESTRABEL_TRY(std::string name, src.read_string());
    if (auto i = index_of(name)) return *i;
    return fail(src.placed(Error::unknown_variant_text(name, list_)));
  }
  // A tag may be given by its position only when the source is buffered and the option is set;
  // otherwise a number is refused like any other wrong type. With three tags, 2 selects the last
  // and 3 is an invalid value.
  if (t == Token::number && src.buffered() && src.options().positional_tags) {
    KESTRABEL_TRY(Number n, src.read_number());
    if (n.kind == Kind::unsigned_integer) {
      if (n.u < tags_.size()) return static_cast<std::size_t>(n.u);
      return fail(src.placed(
          Error::invalid_value(describe_integer(n.u), variant_index_expected(tags_.size()))));
    }
    return fail(src.placed(Error::invalid_type(n.describe(), "variant identifier")));
  }
  return fail(src.refuse_type("variant identifier"));
}

// Splits a tagged value into the tag's index and the rest, kept as a Value to be read once the
// variant is known. From an object the rest is an object, from an array an array, so the caller
// can tell which form came in.
Read<Tagged> read_tagged(Source& src, const TagSet& tags) {
  KESTRABEL_TRY(Token t, src.peek());
  Tagged out;
  if (t == Token::object) {
    KESTRABEL_TRY_VOID(src.begin_object());
    std::optional<std::size_t> index;
    Object rest;
    for (;;) {
      KESTRABEL_TRY(std::optional<std::string> key, src.next_key());
      if (!key) break;
      if (*key == tags.tag_key()) {
        // The tag may stand anywhere among the members, so the search goes on to the end of the
        // object and a second tag is refused even when it equals the first.
        if (index) return fail(src.placed(Error::duplicate_field(tags.tag_key())));
        KESTRABEL_TRY(std::size_t i, tags.read_tag(src));
        index = i;
        continue;
      }
      KESTRABEL_TRY(Value v, src.read_value());
      // Other members are kept in input order and repeated keys are not merged:
      // {"a":1,"tag":"x","b":2}, with "tag" as the tag key, leaves a and b.
      rest.push_back(Member{std::move(*key), std::move(v)});
    }
    if (!index) return fail(src.placed(Error::missing_field(tags.tag_key())));
    out.index = *index;
    out.members = Value(std::move(rest));
    return out;
  }
  if (t == Token::array) {
    KESTRABEL_TRY_VOID(src.begin_array());
    KESTRABEL_TRY(bool any, src.next_element());
    // In the array form the first element is the tag, so an empty array counts as a missing tag
    // field.
    if (!any) return fail(src.placed(Error::missing_field(tags.tag_key())));
    KESTRABEL_TRY(std::size_t i, tags.read_tag(src));
    out.index = i;
    Array rest;
    for (;;) {
      KESTRABEL_TRY(bool more, src.next_element());
      if (!more) break;
      KESTRABEL_TRY(Value v, src.read_value());
      rest.push_back(std::move(v));
    }
    out.members = Value(std::move(rest));
    return out;
  }
  return fail(src.refuse_type(tags.expecting()));
}

// Accepts a variant without data either as its bare name or as an object with that name as its
// single key. "a" and {"a":null} give the same index.
Read<std::size_t> read_enum_index(Source& src, std::span<const std::string_view> names) {
  const auto find = [names](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::nullopt;
  };
  KESTRABEL_TRY(Token t, src.peek());
  if (t == Token::string) {
    KESTRABEL_TRY(std::string name, src.read_string());
    if (auto i = find(name)) return *i;
    return fail(src.placed(Error::unknown_variant(name, names)));
  }
  if (t != Token::object) return fail(src.refuse_type("string or map"));
  KESTRABEL_TRY_VOID(src.begin_object());
  KESTRABEL_TRY(std::optional<std::string> key, src.next_key());
  if (!key) return fail(src.placed(Error::invalid_value(found_map, "map with a single key")));
  const std::optional<std::size_t> index = find(*key);
  // The name is checked before its value is looked at, so an unknown variant is reported as such
  // whatever the value holds.
  if (!index) return fail(src.placed(Error::unknown_variant(*key, names)));
  KESTRABEL_TRY(Token vt, src.peek());
  if (vt == Token::null) {
    KESTRABEL_TRY_VOID(src.read_null());
  } else if (vt == Token::object && src.options().empty_object_as_unit) {
    KESTRABEL_TRY_VOID(src.begin_object());
    KESTRABEL_TRY(std::optional<std::string> inner, src.next_key());
    if (inner) return fail(src.placed(Error::invalid_type(found_map, "unit")));
  } else {
    return fail(src.refuse_type("unit"));
  }
  // This call is needed even for good input: it reads past the end of the outer object and catches
  // a second key.
  KESTRABEL_TRY(std::optional<std::string> second, src.next_key());
  if (second) return fail(src.placed(Error::invalid_value(found_map, "map with a single key")));
  return *index;
}

}  // namespace kestrabel::json
