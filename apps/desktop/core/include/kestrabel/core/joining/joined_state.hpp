#pragma once

// JoinedState: everything this machine keeps while it judges another
// machine's decision: at most one joined session, at most one join request
// waiting for the person hosting, the one comparison held, the material
// received for it (bytes in memory with their use counter, the host's
// holdings, pieces written of a file fetched part way, one fetch lock per
// key), the folder of received files, the seat keys of the hosts that
// admitted this machine in this run, and the session's generation.
//
// Every field but `session_generation` sits behind a mutex of its own with a
// poison flag (Guarded below). Invariants: a poison flag starts clear, is set
// only when a hold is released while an exception unwinds through its
// holder, and is never cleared while the program runs; once set, every
// lock() of that field answers lock_poisoned_error()'s text. No two of these
// locks are held at once, and none across a network exchange or a file
// write; only a key's fetch lock is held across waits.

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/core/joining/join_runtime.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join/pairing.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/secret.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::core::joining {

// "poisoned lock: another task failed inside"
std::string lock_poisoned_error();

// A value behind one mutex with a poison flag.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // One hold of the mutex; the value is reachable only through it. Released
  // when destroyed; a release during unwinding poisons the field.
  class Hold {
   public:
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
      if (!hold_.owns_lock()) return;  // moved from
      if (std::uncaught_exceptions() > unwinding_at_entry_) guarded_->poisoned_.store(true);
    }

    T& operator*() { return guarded_->value_; }
    T* operator->() { return &guarded_->value_; }

   private:
    friend class Guarded;
    Hold(Guarded& guarded, std::unique_lock<std::mutex> hold)
        : guarded_(&guarded), hold_(std::move(hold)), unwinding_at_entry_(std::uncaught_exceptions()) {}
    Guarded* guarded_;
    std::unique_lock<std::mutex> hold_;
    int unwinding_at_entry_;
  };

  // Waits for the mutex; once the field is poisoned, releases it again and
  // fails with lock_poisoned_error()'s text.
  Result<Hold> lock() {
    std::unique_lock<std::mutex> hold(mutex_);
    if (poisoned_.load()) return fail(lock_poisoned_error());
    return Hold(*this, std::move(hold));
  }

  bool poisoned() const { return poisoned_.load(); }

  // The value replaced by a fresh one, poisoned or not: for an owner that
  // must end what the value holds before the rest of itself.
  void clear() {
    std::lock_guard hold(mutex_);
    value_ = T{};
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// Bytes of one piece of material received in memory.
struct HeldBytes {
  std::uint64_t last_use = 0;  // the use counter's value at its last use
  std::vector<std::uint8_t> bytes;
};

// `received_bytes`: material held in memory by key, the use counter beside
// the map (raised by one on every look-up) and the sum of the entries'
// lengths.
struct ReceivedBytes {
  std::map<std::string, HeldBytes> held;
  std::uint64_t use_counter = 0;
  std::uint64_t total_bytes = 0;
};

// The joined session: made once at admission, never changed afterwards but
// for its ask counter (inside the link's keys), shared by every command that
// uses it.
struct JoinedSession {
  network::JoinedSession link;  // base address, token, decision, keys, peer secret
  std::shared_ptr<network::HostClient> client;
  network::Where at;  // the address the join was made to
  network::Judge judge;  // as announced: its id and requested senses
  std::vector<network::Sense> granted;
  std::string criterion;
  std::uint32_t criterion_version = 0;

  const std::string& decision() const { return link.decision; }
  const std::string& base() const { return link.base; }
};

// One pairing attempt, shared between `waiting_request` and the
// admitted_yet in flight; two attempts are the same only when they are the
// same object.
struct JoinAttempt {
  network::Where at;
  std::string base;
  std::shared_ptr<network::HostClient> client;
  network::KnockOutcome knocked;
  // The judge offered; none until the host has shown the digits.
  Guarded<std::optional<network::Judge>> judge;
};

struct WaitingRequest {
  std::string decision;
  std::shared_ptr<JoinAttempt> attempt;
};

struct SeatKey {
  std::string base;  // the host base address
  network::Secret32 key;
};

// One fetch at a time per key.
struct FetchLock {
  std::mutex mutex;
};

inline constexpr std::size_t kSeatKeysKept = 16;

struct JoinedState {
  JoinedState() = default;
  JoinedState(const JoinedState&) = delete;
  JoinedState& operator=(const JoinedState&) = delete;
  // Stops the conversations' loop, then closes the clients' kept
  // connections while the loop they belong to still exists.
  ~JoinedState();

  // The one comparison this machine holds.
  Guarded<std::optional<network::Lease>> current_lease;
  // Material held in memory, by material key.
  Guarded<ReceivedBytes> received_bytes;
  // The current pair's material by key; a holding's `called` is the host's
  // name for the file.
  Guarded<std::map<std::string, network::Holding>> received_material;
  // Offsets of the pieces already written, by file hash.
  Guarded<std::map<std::string, std::set<std::uint64_t>>> piece_progress;
  Guarded<std::map<std::string, std::shared_ptr<FetchLock>>> fetch_locks;
  Guarded<std::shared_ptr<JoinedSession>> session;
  Guarded<std::optional<WaitingRequest>> waiting_request;
  // The folder that holds received files, none until the first file needs
  // it.
  Guarded<std::optional<std::filesystem::path>> received_folder;
  // Raised by one, first thing, every time a session ends; commands that
  // noted it compare it before they record or answer anything.
  std::atomic<std::uint64_t> session_generation{0};
  // Oldest first, unique by base address, at most kSeatKeysKept; memory only.
  Guarded<std::deque<SeatKey>> seat_keys;
  // Where the joining conversations run.
  JoinRuntime runtime;
};

// The prefix of a received file's name: the first 32 characters of the
// lower-case hex SHA-256 of the key's UTF-8 text.
std::string material_name_prefix(std::string_view key);

// The path of the received file for that key and name, inside
// the session's folder: the prefix, "-", safe_file_name(name). Under
// `received_folder`'s lock the folder is created on first use inside the
// system's temporary folder as "kestrabel-joined-" and a new UUID, private
// to the user (0700); a creation failure is the system's text and nothing
// is kept. A poisoned lock answers its text.
Result<std::filesystem::path> material_file_path(JoinedState& state, std::string_view key, std::string_view name);

// The path of a file that holds the joined session's material
// for `key` (written there from the bytes held in memory when no file can be
// examined at that path), none when no bytes are held for the key or the
// session changed meanwhile, or an error text (a poisoned lock, the folder,
// the write).
//
// The bytes go to a temporary file of the same folder (created exclusively,
// 0600), are flushed to the disk and renamed into place; on any failure the
// temporary file is deleted, so a write failing part way never leaves a
// truncated file under the material's name.
Result<std::optional<std::filesystem::path>> joined_material_path(JoinedState& state, std::string_view key);

// Writes `bytes` to `path` through a temporary file in the same folder and a
// rename, as above. The error is the system's text.
Result<void> write_material_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace kestrabel::core::joining
