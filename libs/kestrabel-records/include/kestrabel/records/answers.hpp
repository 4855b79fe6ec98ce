/*
 * Declares how an answer's parts and the reason for withdrawing it pass to and from JSON. Outcome
 * and Attribution have their own read and write, while the two enums inherit theirs from EnumCodec
 * and each declare an enum_form.
 */
#pragma once

#include <cstdint>

#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

// The kernel's plain types of an answer; their JSON forms live here.
using kernel::Attribution;
using kernel::JudgementSource;
using kernel::Outcome;

// Why an answer was withdrawn.
enum class RetireReason : std::uint8_t {
  ContextChanged,
  InvalidatedByMerge,
  UserWithdrawn,
  Undone,
};

// C++ wants a specialisation declared before any use that would instantiate the general template,
// so these stand ahead of the codecs.
template <>
const json::EnumForm<JudgementSource>& enum_form<JudgementSource>();
template <>
const json::EnumForm<RetireReason>& enum_form<RetireReason>();

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::Outcome> {
  static Read<records::Outcome> read(Source& src);
  static void write(Writer& w, const records::Outcome& value);
};
template <>
struct Codec<records::Attribution> {
  static Read<records::Attribution> read(Source& src);
  static void write(Writer& w, const records::Attribution& value);
};
template <>
struct Codec<records::JudgementSource> : records::EnumCodec<records::JudgementSource> {};
template <>
struct Codec<records::RetireReason> : records::EnumCodec<records::RetireReason> {};

}  // namespace kestrabel::json
