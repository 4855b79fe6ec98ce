#pragma once

// Identifiers: lower-case hyphenated UUID version 4 text (36 characters,
// 8-4-4-4-12, version nibble 4, variant bits 10), made from 16 bytes of the
// secure random source, optionally behind a prefix ("dec-", "cand-", "ev-",
// "open-", "note-", "L-").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kestrabel/foundation/random.hpp"

namespace kestrabel {

// A new UUID text from the process's random source (or the one given).
std::string new_uuid_text();
std::string new_uuid_text(RandomSource& random);

// prefix followed by a new UUID text.
std::string new_id(std::string_view prefix);
std::string new_id(std::string_view prefix, RandomSource& random);

// 16 random bytes with the version and variant bits of a UUID set; such
// bytes in byte order give their UUID texts in byte order.
std::array<std::uint8_t, 16> uuid_bytes(std::array<std::uint8_t, 16> bytes);

// The UUID text of 16 bytes, with the version and variant bits set.
std::string uuid_text_from_bytes(const std::array<std::uint8_t, 16>& bytes);

// Whether `text` is a lower-case hyphenated UUID version 4 text.
bool is_uuid_text(std::string_view text);

}  // namespace kestrabel
