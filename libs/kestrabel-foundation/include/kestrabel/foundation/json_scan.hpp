#pragma once

// How far a JSON string's bytes run without anything to do, for the reader
// and the writer alike: sixteen bytes a step with SSE2 (every x86-64 has
// it), one at a time elsewhere and for the tail. Long runs (a picture's
// base64) are passed over sixty-four bytes a step, one test for four
// vectors, and the step that stops is looked at sixteen bytes at a time.

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrabel::json::detail {

// Bytes from `p` up to the first at which `stops_at` holds. With SSE2,
// `stops` gives for the sixteen bytes at a pointer a mask whose set bytes are
// those where `stops_at` holds.
template <class Stops, class StopsAt>
inline std::size_t run_until(const char* p, const char* end, [[maybe_unused]] Stops stops, StopsAt stops_at) {
  const char* const start = p;
#if defined(__SSE2__)
  for (; end - p >= 64; p += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(stops(p), stops(p + 16)), _mm_or_si128(stops(p + 32), stops(p + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; end - p >= 16; p += 16) {
    if (const int mask = _mm_movemask_epi8(stops(p)); mask != 0) {
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; p < end && !stops_at(static_cast<unsigned char>(*p)); ++p) {
  }
  return static_cast<std::size_t>(p - start);
}

#if defined(__SSE2__)
inline __m128i sixteen(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
#endif

// Bytes from `p` that the reader takes as they are: printable ASCII other
// than the quote and the backslash (so it stops at those two, at control
// bytes and at the first byte of UTF-8 to check).
inline std::size_t plain_ascii_run(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // Compared as signed, bytes from 0x80 up are below the space too.
  const auto stops = [&](const char* at) {
    const __m128i v = sixteen(at);
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                        _mm_cmplt_epi8(v, space));
  };
#else
  const std::nullptr_t stops = nullptr;  // bytes one at a time only
#endif
  return run_until(p, end, stops, [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; });
}

// Bytes from `p` that the writer copies as they are: all but the quote, the
// backslash and control bytes below 0x20.
inline std::size_t unescaped_run(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  // v <= 0x1F, unsigned: the smaller of v and 0x1F is v itself.
  const auto stops = [&](const char* at) {
    const __m128i v = sixteen(at);
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                        _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
  };
#else
  const std::nullptr_t stops = nullptr;  // bytes one at a time only
#endif
  return run_until(p, end, stops, [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
}

}  // namespace kestrabel::json::detail
