// Fuzz target: any bytes as an attribute's text through parse_money. Must
// never crash; what is not money comes back as the same text, and money has
// a three-letter code.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "kestrabel/store/money.hpp"

using namespace kestrabel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const records::AttrValue value = store::parse_money(text);
  if (const auto* currency = std::get_if<records::AttrValue::Currency>(&value.value)) {
    if (currency->code.size() != 3) std::abort();
  } else if (const auto* plain = std::get_if<records::AttrValue::Text>(&value.value)) {
    if (plain->value != text) std::abort();
  } else {
    std::abort();
  }
  return 0;
}
