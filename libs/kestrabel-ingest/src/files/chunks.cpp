#include "kestrabel/ingest/files/chunks.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/foundation/sha256_behind.hpp"

namespace kestrabel::ingest {

namespace {
#include "files/gear_table.inc"

// Length of the piece that starts at `data`, given `rest` bytes in hand.
std::size_t piece_length(const std::uint8_t* data, std::size_t rest) {
  if (rest <= CHUNK_MIN) return rest;
  std::size_t limit = std::min(rest, CHUNK_MAX);
  // Each step shifts the value by one bit, so a byte's share has left the
  // 64-bit value 64 bytes later: the value at CHUNK_MIN is that of its last
  // 64 bytes alone.
  constexpr std::size_t kHeld = 64;
  static_assert(CHUNK_MIN >= kHeld);
  std::uint64_t value = 0;
  for (std::size_t j = CHUNK_MIN - kHeld; j < CHUNK_MIN; ++j) value = (value << 1) + GEAR_TABLE[data[j]];
  for (std::size_t j = CHUNK_MIN; j < limit; ++j) {
    value = (value << 1) + GEAR_TABLE[data[j]];
    if ((value & CUT_MASK) == 0) return j + 1;
  }
  return limit;
}

// Pieces' digests computed on a thread of their own, from copies of the
// pieces, while the next ones are cut; finish() gives them in the order the
// pieces were handed over. At most kQueued copies wait; one more waits for
// room.
class PieceDigests {
 public:
  static constexpr std::size_t kQueued = 8;

  PieceDigests() : thread_([this] { run(); }) {}
  PieceDigests(const PieceDigests&) = delete;
  PieceDigests& operator=(const PieceDigests&) = delete;
  ~PieceDigests() {
    {
      std::lock_guard hold(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void add(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(copy));
    changed_.notify_all();
  }

  // Every digest of the pieces handed over, once they are all computed.
  std::vector<std::string> finish() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return queue_.empty() && !busy_; });
    return std::move(done_);
  }

 private:
  void run() {
    std::unique_lock hold(mutex_);
    for (;;) {
      changed_.wait(hold, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<std::uint8_t> bytes = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      hold.unlock();
      changed_.notify_all();
      std::string hash = hex_lower(Sha256::of(std::span<const std::uint8_t>(bytes)));
      hold.lock();
      done_.push_back(std::move(hash));
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> queue_;
  std::vector<std::string> done_;
  bool busy_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace

// The whole file's digest is computed beside the cutting, from the same
// reads: a file longer than one read hands each read to a thread that
// hashes it while its pieces are cut here, and the buffer is moved only
// once that thread is done with it. The pieces' own digests are computed
// on a third thread, so the cutting is all this thread does.
FileResult<Chunked> chunk_open_file(OpenFile& file, std::size_t max_read) {
  Chunked out;
  std::vector<std::uint8_t> buffer(CHUNK_BUFFER);
  Sha256 whole;
  std::optional<Sha256Behind> whole_behind;  // after the buffer it borrows
  std::optional<PieceDigests> digests;
  std::size_t first_handed = 0;  // the first piece whose digest is computed behind
  std::size_t filled = 0;
  for (;;) {
    std::size_t want = std::min(CHUNK_BUFFER - filled, std::max<std::size_t>(max_read, 1));
    auto read = file.read(std::span<std::uint8_t>(buffer.data() + filled, want));
    if (!read) return fail(read.error());
    std::size_t n = *read;
    const std::span<const std::uint8_t> fresh(buffer.data() + filled, n);
    if (!whole_behind && out.size > 0 && n > 0) {
      whole_behind.emplace(std::move(whole));
      digests.emplace();
      first_handed = out.pieces.size();
    }
    if (whole_behind) {
      whole_behind->lend(fresh);
    } else {
      whole.update(fresh);
    }
    out.size += n;
    std::size_t end = filled + n;
    std::size_t at = 0;
    while (at < end) {
      std::size_t rest = end - at;
      // Without the file's end in sight, a cut needs CHUNK_MAX bytes in hand.
      if (n != 0 && rest < CHUNK_MAX) break;
      std::size_t length = piece_length(buffer.data() + at, rest);
      const std::span<const std::uint8_t> bytes(buffer.data() + at, length);
      if (digests) {
        out.pieces.push_back(Piece{{}, static_cast<std::uint32_t>(length)});
        digests->add(bytes);
      } else {
        out.pieces.push_back(Piece{hex_lower(Sha256::of(bytes)), static_cast<std::uint32_t>(length)});
      }
      at += length;
    }
    if (whole_behind) whole_behind->wait();
    std::memmove(buffer.data(), buffer.data() + at, end - at);
    filled = end - at;
    if (n == 0) break;
  }
  if (digests) {
    std::vector<std::string> hashes = digests->finish();
    for (std::size_t i = 0; i < hashes.size(); ++i) out.pieces[first_handed + i].hash = std::move(hashes[i]);
  }
  const Sha256::Digest digest = whole_behind ? whole_behind->finish() : whole.finish();
  out.whole = hex_lower(digest);
  return out;
}

FileResult<Chunked> chunk_file(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return fail(file.error());
  return chunk_open_file(*file);
}

}  // namespace kestrabel::ingest
