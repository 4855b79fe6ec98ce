/*
 * Limits how often an address, and its prefix where it has one, may knock within KNOCK_WINDOW. The
 * maps keep a queue of admitted instants per key; rate_window drops the expired ones, then records
 * the new knock or refuses it. admit_knock asks the address window before the prefix window, and
 * give_back_window_knock undoes both. No lock is taken here, so callers guard the windows.
 */
#include "kestrabel/network/host/knock_windows.hpp"

namespace kestrabel::network {

namespace {

// An instant exactly KNOCK_WINDOW old is expired; one later than now is kept.
bool expired(Monotonic instant, Monotonic now) { return instant < now && now - instant >= KNOCK_WINDOW; }

void drop_expired(std::deque<Monotonic>& queue, Monotonic now) {
  std::erase_if(queue, [now](Monotonic t) { return expired(t, now); });
}

void drop_newest(KnockMap& map, const AddressKey& key) {
  auto it = map.find(key);
  if (it == map.end()) return;
  if (!it->second.empty()) it->second.pop_back();
  if (it->second.empty()) map.erase(it);
}

}  // namespace

bool rate_window(KnockMap& map, const AddressKey& key, std::size_t limit, Monotonic now) {
  auto it = map.find(key);
  if (it == map.end() && map.size() >= KNOCK_KEYS_CAP) {
    for (auto sweep = map.begin(); sweep != map.end();) {
      drop_expired(sweep->second, now);
      sweep = sweep->second.empty() ? map.erase(sweep) : std::next(sweep);
    }
    if (map.size() >= KNOCK_KEYS_CAP) {
      // The key whose newest knock is oldest; of equal instants the first in
      // key order.
      auto victim = map.begin();
      for (auto c = map.begin(); c != map.end(); ++c) {
        // back() needs a filled queue: the sweep above has erased the empty ones.
        if (c->second.back() < victim->second.back()) victim = c;
      }
      map.erase(victim);
    }
  }
  if (it == map.end()) it = map.emplace(key, std::deque<Monotonic>{}).first;
  drop_expired(it->second, now);
  if (it->second.size() < limit) {
    it->second.push_back(now);
    return true;
  }
  return false;
}

bool admit_knock(KnockWindows& windows, const AddressKey& key, Monotonic now) {
  if (!rate_window(windows.by_address, key, kKnocksPerAddress, now)) return false;
  const auto prefix = prefix_key(key);
  if (!prefix) return true;
  if (!rate_window(windows.by_prefix, *prefix, kKnocksPerPrefix, now)) {
    // The address window has just counted this knock; a refused one must not use up its share.
    drop_newest(windows.by_address, key);
    return false;
  }
  return true;
}

void give_back_window_knock(KnockWindows& windows, const AddressKey& key) {
  drop_newest(windows.by_address, key);
  if (const auto prefix = prefix_key(key)) drop_newest(windows.by_prefix, *prefix);
}

}  // namespace kestrabel::network
