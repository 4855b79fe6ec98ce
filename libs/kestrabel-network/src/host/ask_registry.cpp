/*
 * Rations the places for large uploads: each token has up to UPLOAD_PLACES, and an upload keeps
 * its entry in the registry until its UploadPlace is released. When the places are full, an upload
 * from the admission's own address may push out one from elsewhere, which learns of it through its
 * UploadSignal. The registry's mutex guards the lists, and each signal has a mutex of its own.
 */
#include "kestrabel/network/host/ask_registry.hpp"

#include <algorithm>

#include "kestrabel/network/host/hosting_state.hpp"

namespace kestrabel::network {

namespace {

std::atomic<std::uint64_t> next_entry_id{1};

}  // namespace

void UploadSignal::notify() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (notified_) return;
    notified_ = true;
    // Moved out under the lock and called after it, so the callback runs at most once and may use
    // this signal without a deadlock.
    wake = std::move(wake_);
  }
  if (wake) wake();
}

bool UploadSignal::arm(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  // False tells the caller that the notice came first, so it must not wait for a wake-up.
  if (notified_) return false;
  wake_ = std::move(wake);
  return true;
}

void UploadSignal::disarm() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

bool UploadSignal::notified() const {
  std::lock_guard lock(mutex_);
  return notified_;
}

std::unique_ptr<UploadPlace> take_upload_place(const std::shared_ptr<AskRegistry>& registry, std::string_view token,
                                               const AddressKey& admission_address, const AddressKey& address) {
  std::shared_ptr<UploadSignal> displaced;
  std::unique_ptr<UploadPlace> place;
  {
    std::lock_guard lock(registry->mutex);
    auto it = registry->uploads.find(token);
    if (it == registry->uploads.end()) it = registry->uploads.emplace(std::string(token), std::vector<UploadEntry>{}).first;
    auto& list = it->second;
    const auto add = [&] {
      // The id is what release goes by, since one address may hold several entries.
      UploadEntry entry{std::make_shared<UploadSignal>(), next_entry_id.fetch_add(1), address};
      place = std::make_unique<UploadPlace>(std::string(token), registry, entry.signal, entry.id);
      list.push_back(std::move(entry));
    };
    if (list.size() < UPLOAD_PLACES) {
      add();
    } else {
      const auto foreign =
          std::find_if(list.begin(), list.end(), [&](const UploadEntry& e) { return e.address != admission_address; });
      // With every place held from the admission's own address, nobody gives way and the result is
      // null.
      if (foreign != list.end() && address == admission_address) {
        displaced = foreign->signal;
        list.erase(foreign);
        add();
      }
    }
  }
  // Woken outside the lock: the wake-up only posts to the upload's connection.
  if (displaced) displaced->notify();
  return place;
}

void release_registry_entry(UploadPlace& place) {
  if (!place.registry_) return;
  {
    std::lock_guard lock(place.registry_->mutex);
    auto it = place.registry_->uploads.find(place.token_);
    if (it != place.registry_->uploads.end()) {
      // A displaced entry has already left the list, so this erases nothing then and the newcomer
      // keeps its place.
      std::erase_if(it->second, [&](const UploadEntry& e) { return e.id == place.id_; });
      if (it->second.empty()) place.registry_->uploads.erase(it);
    }
  }
  place.registry_.reset();
  place.signal_.reset();
  place.token_.clear();
}

UploadLimits choose_upload_limits(HostingState& state, std::string_view token, const std::optional<Admission>& admission,
                                  const AddressKey& address, std::optional<std::uint64_t> announced) {
  const auto& config = state.config;
  UploadLimits unadmitted{SMALL_BODY_CAP, config.unadmitted_time, config.unadmitted_time, nullptr};
  if (!admission) return unadmitted;
  // A body announced as small takes no place. One of unannounced length might be large, so it
  // needs one.
  if (announced && *announced <= SMALL_BODY_CAP) {
    return UploadLimits{SMALL_BODY_CAP, config.admitted_time, config.admitted_idle, nullptr};
  }
  auto place = take_upload_place(state.ask_registry, token, admission->address, address);
  if (!place) return unadmitted;
  return UploadLimits{LARGE_BODY_CAP, config.admitted_time, config.admitted_idle, std::move(place)};
}

}  // namespace kestrabel::network
