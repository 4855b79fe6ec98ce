/*
 * Turns short pieces of text into currency values and compares each result as one string. A table
 * drives the whole parser, where text that is not clearly an amount has to come back unchanged. A
 * second test calls the inner steps directly: matching a whole word, removing a currency code
 * after the number, reading a scale, and finding the scale at the far end of a range.
 */
#include "kestrabel/store/money.hpp"

#include <gtest/gtest.h>

namespace kestrabel::store {
namespace {

using records::AttrValue;

// Flattens a value to one comparable string. The "text:" prefix keeps text that happens to read
// "GBP 500" from passing as an amount, and "other" matches no expected result.
std::string shown(const AttrValue& value) {
  if (const auto* money = std::get_if<AttrValue::Currency>(&value.value)) {
    return money->code + " " + std::to_string(money->minor_units);
  }
  if (const auto* text = std::get_if<AttrValue::Text>(&value.value)) return "text:" + text->value;
  return "other";
}

TEST(ParseMoney, ReadsAmountsAndLeavesEverythingElseText) {
  struct Case {
    std::string in;
    std::string out;  // "CODE minor", or "text" for the input unchanged
  };
  // Expected numbers are amount x scale x 100: £1.2m gives 1.2 x 1,000,000 x 100 = 120000000. Yen
  // take the same factor, so ¥1500 gives 150000. A range keeps its first amount, which borrows the
  // scale of the second: "£100 to £200k" gives 100 x 1,000 x 100 = 10000000.
  const Case cases[] = {
      {"£5", "GBP 500"},
      {"£0.29", "GBP 29"},
      {"£1,234.56", "GBP 123456"},
      {"£1.234,56", "GBP 123456"},
      {"€1 234,50", "EUR 123450"},
      {"€1 234", "text"},
      {"€1\u00A0234", "EUR 123400"},
      {"£1 234 567", "GBP 123456700"},
      {"£1 000 per month", "text"},
      {"£1.500", "text"},
      {"£1.500m", "GBP 150000000"},
      {"£1.234.567", "GBP 123456700"},
      {"£1.234.56", "text"},
      {"£1,500m", "GBP 150000000000"},
      {"£0,500", "text"},
      {"£1,2345", "text"},
      {"£12,5", "GBP 1250"},
      {"£007", "GBP 700"},
      {"£1.2m", "GBP 120000000"},
      {"£1.2 million", "GBP 120000000"},
      {"£1.2 MN", "GBP 120000000"},
      {"£2.50k", "GBP 250000"},
      {"£2.5 K", "GBP 250000"},
      {"£3.5bn", "GBP 350000000000"},
      {"£5b", "GBP 500000000000"},
      {"£5 b", "text"},
      {"£5 m", "text"},
      {"£5m per year", "text"},
      {"£5m.", "GBP 500000000"},
      {"£5m \u2013 £7m", "GBP 500000000"},
      {"£5 m&s", "GBP 500"},
      {"£5 kg", "GBP 500"},
      {"£5 thousands", "GBP 500"},
      {"£5  thousand", "GBP 500"},
      {"£1.2-1.5m", "GBP 120000000"},
      {"£10-£20 million", "GBP 1000000000"},
      {"£100 to £200k", "GBP 10000000"},
      {"£5-7 m", "text"},
      {"¥1500", "JPY 150000"},
      {"$1,000,000.50", "USD 100000050"},
      {"US$5", "USD 500"},
      {"-£5", "GBP -500"},
      {"\u2212£5", "GBP -500"},
      {"(£5)", "GBP -500"},
      {"- £5", "GBP -500"},
      {"-£5 per month", "GBP 500"},
      {"-£5 GBP", "GBP -500"},
      {"Total: -£1,234.56", "GBP -123456"},
      {"Balance (£5)", "GBP 500"},
      {"Balance: (£5)", "GBP -500"},
      {"Refund -£20", "GBP -2000"},
      {"Refund \u2212£20 GBP.", "GBP -2000"},
      {"Item A -£5", "GBP 500"},
      {"Item A \u2212£5", "GBP -500"},
      {"Was £10, now -£5", "GBP 1000"},
      {"£ 5", "text"},
      {"£-5", "text"},
      {"5£", "text"},
      {"EUR 100", "text"},
      {"£92233720368547758", "text"},
      {"", "text"},
      {"\xFF£5", "GBP 500"},
  };
  for (const Case& c : cases) {
    // Comparing with the whole input also catches a parser that trims or rewrites text it could
    // not read.
    EXPECT_EQ(shown(parse_money(c.in)), c.out == "text" ? "text:" + c.in : c.out) << c.in;
  }
}

TEST(ParseMoney, InnerSteps) {
  EXPECT_TRUE(starts_with_word("Million pounds", "million"));
  EXPECT_FALSE(starts_with_word("millions", "million"));
  EXPECT_FALSE(starts_with_word("kg", "k"));
  EXPECT_TRUE(starts_with_word("m,", "m"));
  EXPECT_TRUE(starts_with_word("m.", "m"));
  EXPECT_EQ(strip_currency_code("  GBP."), ".");
  EXPECT_EQ(strip_currency_code(" GBPX"), " GBPX");
  EXPECT_EQ(strip_currency_code(" gbp"), " gbp");
  // A lone m after a space is reported as ambiguous rather than ignored, which is why "£5 m" stays
  // text in the table above while "£5m." reads.
  EXPECT_TRUE(std::holds_alternative<Ambiguous>(parse_scaled_number(" m")));
  const auto scaled = parse_scaled_number("k per unit");
  ASSERT_TRUE(std::holds_alternative<Scaled>(scaled));
  EXPECT_EQ(std::get<Scaled>(scaled).multiplier, 1e3);
  EXPECT_EQ(std::get<Scaled>(scaled).rest, " per unit");
  // Only the scale is returned, not the amount 2. Text that is no range gives 1.0, which changes
  // nothing when multiplied.
  EXPECT_EQ(std::get<double>(range_magnitude(" to £2bn")), 1e9);
  EXPECT_EQ(std::get<double>(range_magnitude(" per year")), 1.0);
}

}  // namespace
}  // namespace kestrabel::store
