#pragma once

// How much of an /ask body is read, for how long, and the places that large
// uploads of one admitted token take while they arrive.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/network/host/address_key.hpp"
#include "kestrabel/network/host/admissions.hpp"

namespace kestrabel::network {

struct HostingState;

inline constexpr std::uint64_t SMALL_BODY_CAP = 65'536;
inline constexpr std::uint64_t LARGE_BODY_CAP = 67'108'864;
inline constexpr double UPLOAD_RATE = 16'384.0;  // bytes per second
inline constexpr std::size_t UPLOAD_PLACES = 2;

// Notified once when its upload is displaced. A notification given while
// nobody waits is kept: the next arm() sees it.
class UploadSignal {
 public:
  void notify();
  // Registers what wakes the waiting reader; false when already notified.
  bool arm(std::function<void()> wake);
  void disarm();
  bool notified() const;

 private:
  mutable std::mutex mutex_;
  bool notified_ = false;
  std::function<void()> wake_;
};

struct UploadEntry {
  std::shared_ptr<UploadSignal> signal;
  std::uint64_t id = 0;
  AddressKey address;
};

struct AskRegistry {
  std::mutex mutex;
  std::map<std::string, std::vector<UploadEntry>, std::less<>> uploads;  // in the order added
};

// A place in the registry, given back when dropped.
class UploadPlace {
 public:
  UploadPlace(std::string token, std::shared_ptr<AskRegistry> registry, std::shared_ptr<UploadSignal> signal,
              std::uint64_t id)
      : token_(std::move(token)), registry_(std::move(registry)), signal_(std::move(signal)), id_(id) {}
  UploadPlace(const UploadPlace&) = delete;
  UploadPlace& operator=(const UploadPlace&) = delete;
  ~UploadPlace() { release_registry_entry(*this); }

  UploadSignal& signal() const { return *signal_; }
  friend void release_registry_entry(UploadPlace& place);

 private:
  std::string token_;
  std::shared_ptr<AskRegistry> registry_;
  std::shared_ptr<UploadSignal> signal_;
  std::uint64_t id_ = 0;
};

struct UploadLimits {
  std::uint64_t cap = SMALL_BODY_CAP;
  std::chrono::nanoseconds whole_time{};
  std::chrono::nanoseconds idle_time{};
  std::unique_ptr<UploadPlace> place;
};

// A place for one more large upload of the token, displacing the oldest
// upload from another machine than the admission's when this request comes
// from the admission's address; none when the token's places stay full.
std::unique_ptr<UploadPlace> take_upload_place(const std::shared_ptr<AskRegistry>& registry, std::string_view token,
                                               const AddressKey& admission_address, const AddressKey& address);

// The cap and allowances of a body; `announced` is its Content-Length, none
// for a chunked body.
UploadLimits choose_upload_limits(HostingState& state, std::string_view token, const std::optional<Admission>& admission,
                                  const AddressKey& address, std::optional<std::uint64_t> announced);

// Gives the place back (again: nothing); its entry, when still there, leaves
// the registry and an emptied token leaves with it.
void release_registry_entry(UploadPlace& place);

}  // namespace kestrabel::network
