#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestrabel/records/provenance.hpp"
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

// One typed value. The alternatives stand in type order: the variant's index
// is the type's position ("text" 0 ... "url" 9).
struct AttrValue {
  struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
  };
  struct LongText {
    std::string value;
    bool operator==(const LongText&) const = default;
  };
  struct Number {
    double value = 0;
    bool operator==(const Number&) const = default;
  };
  // `minor_units` counts hundredths of the unit in every currency.
  struct Currency {
    std::int64_t minor_units = 0;
    std::string code;
    bool operator==(const Currency&) const = default;
  };
  struct Duration {
    std::int64_t seconds = 0;
    bool operator==(const Duration&) const = default;
  };
  struct Date {
    std::string value;
    bool operator==(const Date&) const = default;
  };
  struct Boolean {
    bool value = false;
    bool operator==(const Boolean&) const = default;
  };
  struct Enum {
    std::string value;
    bool operator==(const Enum&) const = default;
  };
  struct Rating {
    std::uint8_t value = 0;
    std::uint8_t out_of = 0;
    bool operator==(const Rating&) const = default;
  };
  struct Url {
    std::string value;
    bool operator==(const Url&) const = default;
  };

  std::variant<Text, LongText, Number, Currency, Duration, Date, Boolean, Enum,
               Rating, Url>
      value;

  bool operator==(const AttrValue&) const = default;
};

enum class ValueSource : std::uint8_t { User, Extracted, AiInferred, Imported };

enum class ReviewState : std::uint8_t { Unreviewed, Confirmed, Corrected };

// One fact as the workspace keeps it. The effective value is
// `user_override` when present, else `value`.
struct AttributeValue {
  AttrValue value;
  ValueSource source = ValueSource::User;
  std::optional<std::string> source_ref;
  std::optional<Provenance> provenance;
  std::optional<double> confidence;
  ReviewState review_state = ReviewState::Unreviewed;
  std::optional<AttrValue> user_override;

  bool operator==(const AttributeValue&) const = default;
};

// One stored value text, read as json::read_body<AttrValue> reads it; a
// text value in the layout the writer gives it is read directly.
json::Read<AttrValue> read_attr_value_text(std::string_view text);

template <>
const json::EnumForm<ValueSource>& enum_form<ValueSource>();
template <>
const json::EnumForm<ReviewState>& enum_form<ReviewState>();

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::AttrValue> {
  static Read<records::AttrValue> read(Source& src);
  static void write(Writer& w, const records::AttrValue& value);
};
template <>
struct Codec<records::AttributeValue> {
  static Read<records::AttributeValue> read(Source& src);
  static void write(Writer& w, const records::AttributeValue& value);
};
template <>
struct Codec<records::ValueSource> : records::EnumCodec<records::ValueSource> {};
template <>
struct Codec<records::ReviewState> : records::EnumCodec<records::ReviewState> {};

}  // namespace kestrabel::json
