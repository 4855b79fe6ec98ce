#pragma once

// JoinedState: what this machine keeps while it judges another machine's
// decision, as far as the media analysis command reads it: the
// material received with the current pair (bytes in memory with their use
// counter, and the host's holdings with their names), the folder of received
// files and the session's generation. The other fields (the
// session, the lease, the waiting request, fetch locks, piece progress, seat
// keys) join this record with the joining commands.
//
// Every field but `session_generation` sits behind a mutex of its own with a
// poison flag (Guarded below). Invariants: a poison flag starts clear, is set
// only when a hold is released while an exception unwinds through its
// holder, and is never cleared while the program runs; once set, every
// lock() of that field answers lock_poisoned_error()'s text. No two of these
// locks are held at once, and none across a wait or a file write.

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/reply.hpp"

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

// `received_bytes`: material held in memory by key, and the use counter
// beside the map (raised by one on every look-up).
struct ReceivedBytes {
  std::map<std::string, HeldBytes> held;
  std::uint64_t use_counter = 0;
};

struct JoinedState {
  // Material held in memory, by material key.
  Guarded<ReceivedBytes> received_bytes;
  // The current pair's material by key; a holding's `called` is the host's
  // name for the file.
  Guarded<std::map<std::string, network::Holding>> received_material;
  // The folder that holds received files, none until the first file needs
  // it.
  Guarded<std::optional<std::filesystem::path>> received_folder;
  // Raised by one, first thing, every time a session ends; commands that
  // noted it compare it before they record or answer anything.
  std::atomic<std::uint64_t> session_generation{0};
};

// A file name that the file system accepts, made from another
// machine's name for a file: the text after the last slash or backslash,
// trailing dots and spaces removed, each of " * : < > ? | made "_"; "file"
// when that is empty, holds a control character (below U+0020, or U+007F to
// U+009F) or is a reserved device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0-9, LPT0-9, before the first ".", trailing spaces removed, any ASCII
// case).
std::string safe_file_name(std::string_view name);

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
