#pragma once

// Pieces shared by the readers and writers of the tagged wire messages (Ask,
// Reply, Step, Stepped): field codecs with the wire's own expected texts and
// the glue from a std::variant of variant records to a json::UnionForm.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network::detail {

// A path field: any JSON string; another kind wants "path string".
struct PathCodec {
  static json::Read<std::string> read(json::Source& src) {
    KESTRABEL_TRY(json::Token t, src.peek());
    if (t != json::Token::string) return fail(src.refuse_type("path string"));
    return src.read_string();
  }
  static void write(json::Writer& w, const std::string& path) { w.string(path); }
};

// The machine word: any integer up to 2^64-1, wanting "usize".
struct UsizeCodec {
  static json::Read<std::uint64_t> read(json::Source& src) {
    return json::detail::read_unsigned(src, std::numeric_limits<std::uint64_t>::max(), "usize");
  }
  static void write(json::Writer& w, std::uint64_t v) { w.unsigned_integer(v); }
};

struct U16Codec {
  static json::Read<std::uint16_t> read(json::Source& src) {
    KESTRABEL_TRY(std::uint64_t v, json::detail::read_unsigned(src, 0xFFFF, "u16"));
    return static_cast<std::uint16_t>(v);
  }
  static void write(json::Writer& w, std::uint16_t v) { w.unsigned_integer(v); }
};

// The field form of each variant record, specialised beside each message.
template <class V>
const json::RecordForm<V>& form_of();

template <class U, class... Vs>
std::vector<json::Variant<U>> variants_of(std::span<const std::string_view> tags,
                                          std::type_identity<std::variant<Vs...>>) {
  std::vector<json::Variant<U>> out;
  std::size_t i = 0;
  (out.push_back(json::variant<U>(tags[i++], form_of<Vs>(), [](Vs v) { return U{std::move(v)}; })),
   ...);
  return out;
}

// The union form of message U (which holds `std::variant<…> value`), its
// variants in the order of `tags`.
template <class U>
json::UnionForm<U> union_form(std::string_view tag_key, std::string_view name,
                              std::span<const std::string_view> tags) {
  return json::UnionForm<U>(
      tag_key, name, variants_of<U>(tags, std::type_identity<decltype(U::value)>{}));
}

// Reads a tagged message at the source's position: the tag matched as soon
// as it is read (its refusals placed), the other members buffered, then the
// variant read from the buffer with the wire's options. The variant's own
// refusals carry no place; an enclosing streamed reader adds its own.
//
// This differs from json::read_union only in the options of the buffered
// members, which are the wire's whatever the options of the source.
template <class U>
json::Read<U> read_tagged_message(json::Source& src, const json::UnionForm<U>& form) {
  KESTRABEL_TRY(json::Tagged tagged, json::read_tagged(src, form.tags()));
  json::ValueSource body(tagged.members, wire_buffered_options);
  return form.variants()[tagged.index].read(body);
}

// {"<tag key>":"<tag>",<fields in order>}
template <class U>
void write_tagged_message(json::Writer& w, std::string_view tag_key,
                          std::span<const std::string_view> tags, const U& message) {
  w.begin_object();
  w.member(tag_key, tags[message.value.index()]);
  std::visit(
      [&w](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        json::write_fields(w, form_of<V>(), v);
      },
      message.value);
  w.end_object();
}

}  // namespace kestrabel::network::detail
