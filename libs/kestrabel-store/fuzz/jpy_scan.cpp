// Fuzz target: any bytes as a stored JSON text through the JPY correction
// of migration 21. Must never crash, whatever the nesting; a text it
// corrects is one JSON value before and after, and only digits change.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/store/schema.hpp"

using namespace kestrabel;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto corrected = store::corrected_jpy_text(text);
  if (!corrected) return 0;
  if (!json::parse(text).ok() || !json::parse(*corrected).ok()) std::abort();
  if (corrected->size() < text.size()) std::abort();
  // Outside the spliced digits the text is unchanged: equal once every run
  // of digits is taken out.
  auto without_digits = [](std::string_view t) {
    std::string out;
    for (char c : t) {
      if (!is_digit(c)) out += c;
    }
    return out;
  };
  if (without_digits(text) != without_digits(*corrected)) std::abort();
  return 0;
}
