#pragma once

// Reading amounts of money from text: '£1.2m' becomes a currency value in
// minor units (hundredths of the unit, the yen included); anything that does
// not read as money stays text, unchanged. Pure: no locale, no settings.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kestrabel/records/attr_value.hpp"

namespace kestrabel::store {

// "currency" {minor_units, code} for a currency sign ($ £ € ¥) followed by a
// well-formed number; otherwise "text" holding the input unchanged.
records::AttrValue parse_money(std::string_view text);

// The inner steps, over UTF-8 text.
struct Scaled {
  double multiplier = 1;
  std::string rest;  // the part of the suffix after the magnitude word
};
struct Ambiguous {};

// The magnitude word at the start of a suffix, or Ambiguous ('£5 m').
std::variant<Ambiguous, Scaled> parse_scaled_number(std::string_view suffix);
// The magnitude of the other end of a range ('-1.5m', ' to £200k'), 1 when
// there is none, or Ambiguous.
std::variant<Ambiguous, double> range_magnitude(std::string_view rest);
// The text after a leading three-capital code ('GBP'), or the text unchanged.
std::string strip_currency_code(std::string_view text);
// Whether `word` stands at the start of `text` (ASCII letters in either case,
// not followed by an alphanumeric character).
bool starts_with_word(std::string_view text, std::string_view word);

}  // namespace kestrabel::store
