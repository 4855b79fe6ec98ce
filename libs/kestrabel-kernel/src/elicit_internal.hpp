#pragma once
// The hashing of many pair hashes side by side, for the kernel's tests.

#include <cstdint>
#include <string_view>

namespace kestrabel::kernel::detail {

// out[l] = the FNV-1a state from[l] after the text's bytes and one 0xFF
// byte, for every l < lanes (from and out may be the same). Returns the
// smallest of them, or ~0 with no lanes.
std::uint64_t feed_states(const std::uint64_t* from, std::uint64_t* out, std::uint64_t lanes, std::string_view text);

// The same, one state at a time and eight side by side: what the vector
// form must equal.
std::uint64_t feed_states_portable(const std::uint64_t* from, std::uint64_t* out, std::uint64_t lanes,
                                   std::string_view text);

#if defined(__x86_64__) && defined(__GNUC__)
// The same with AVX2, for processors that have it (and not AVX-512).
std::uint64_t feed_states_avx2(const std::uint64_t* from, std::uint64_t* out, std::uint64_t lanes,
                               std::string_view text);
#endif

}  // namespace kestrabel::kernel::detail
