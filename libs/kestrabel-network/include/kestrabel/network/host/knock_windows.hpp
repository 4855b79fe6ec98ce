#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/network/host/address_key.hpp"

namespace kestrabel::network {

inline constexpr std::chrono::seconds KNOCK_WINDOW{600};
inline constexpr std::size_t KNOCK_KEYS_CAP = 4096;
inline constexpr std::size_t kKnocksPerAddress = 5;
inline constexpr std::size_t kKnocksPerPrefix = 100;

// The instants of the knocks let through per key, oldest first. A refused
// knock is never recorded, so a queue never holds more than its map's limit,
// and neither map holds more than KNOCK_KEYS_CAP keys.
using KnockMap = std::map<AddressKey, std::deque<Monotonic>>;

struct KnockWindows {
  KnockMap by_address;
  KnockMap by_prefix;
};

// Checks one knock against one map and records it when let through. The
// caller holds "sources".
bool rate_window(KnockMap& map, const AddressKey& key, std::size_t limit, Monotonic now);

// Both windows: the address first, then (IPv6 only) its /64; a refusal by the
// /64 takes the address's new record back, so a knock is recorded in both
// maps or in neither. The caller holds "sources".
bool admit_knock(KnockWindows& windows, const AddressKey& key, Monotonic now);

// The windows' half of giving a knock back: the newest instant of the key
// (and of its /64 for IPv6) is dropped, an emptied key removed.
void give_back_window_knock(KnockWindows& windows, const AddressKey& key);

}  // namespace kestrabel::network
