#include <sodium.h>

#include <cstdlib>

#include "bytes.hpp"

namespace kestrabel::network::detail {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();  // no cryptography without it
    return true;
  }();
  (void)ready;
}

}  // namespace kestrabel::network::detail
