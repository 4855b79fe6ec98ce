#include "kestrabel/core/joining/received_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/core/joining/session.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/foundation/sha256_behind.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/files/hashes.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/join/content.hpp"
#include "kestrabel/network/poll_turns.hpp"
#include "kestrabel/network/reply_debug.hpp"
#include "kestrabel/foundation/os_error.hpp"
#include "kestrabel/foundation/part_file.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrabel::core::joining {

namespace fs = std::filesystem;
using network::JoinError;
using network::Reply;

namespace {

bool something_at(const fs::path& path) {
  struct stat examined {};
  return ::lstat(path.c_str(), &examined) == 0;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// A Windows file name component that the ordinary form keeps exactly.
bool ordinary_component(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  if (part.back() == '.' || part.back() == ' ') return false;
  for (char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '|' || c == '?' ||
        c == '*') {
      return false;
    }
  }
  return ingest::safe_file_name(part) == part;
}

// The pieces of a chunk list with their offsets.
struct PlacedPiece {
  std::uint64_t at = 0;
  network::Piece piece;
};

// The hashes all of whose offsets are written.
std::set<std::string> done_hashes(const std::vector<PlacedPiece>& placed, const std::set<std::uint64_t>& written) {
  std::map<std::string, bool> all_written;
  for (const auto& p : placed) {
    auto [entry, added] = all_written.try_emplace(p.piece.hash, true);
    if (!written.contains(p.at)) entry->second = false;
  }
  std::set<std::string> done;
  for (const auto& [hash, complete] : all_written) {
    if (complete) done.insert(hash);
  }
  return done;
}

std::size_t distinct_hashes(const std::vector<PlacedPiece>& placed) {
  std::set<std::string> hashes;
  for (const auto& p : placed) hashes.insert(p.piece.hash);
  return hashes.size();
}

std::string part_way(const JoinError& error) {
  return "The file stopped arriving part way (" + network::show_join_error(error) +
         "). Press Open again to continue from where it stopped.";
}

// The answer to one piece ask, up to its bytes: a refusal or another reply
// ends the fetch before the next piece is asked for.
Result<Reply::Piece, JoinError> piece_answer(Result<Reply, JoinError> reply) {
  if (!reply) return fail(reply.error());
  if (const auto* refused = std::get_if<Reply::Refused>(&reply->value)) return fail(JoinError::refused(refused->because));
  auto* piece = std::get_if<Reply::Piece>(&reply->value);
  if (piece == nullptr) return fail(JoinError::unexpected("expected a piece, got " + network::show_reply(*reply)));
  return std::move(*piece);
}

// A piece's bytes, checked against the piece asked for.
Result<std::vector<std::uint8_t>, JoinError> checked_piece(const Reply::Piece& piece, const PlacedPiece& placed) {
  KESTRABEL_TRY(std::vector<std::uint8_t> bytes, network::decode_base64_content(piece.base64));
  if (piece.at != placed.at) {
    return fail(JoinError::unexpected("asked for the piece at " + std::to_string(placed.at) + " and was sent the one at " +
                                      std::to_string(piece.at)));
  }
  if (bytes.size() != placed.piece.length || hex_lower(Sha256::of(bytes)) != placed.piece.hash) {
    return fail(JoinError::unexpected("the piece at " + std::to_string(placed.at) + " is not " + placed.piece.hash));
  }
  return bytes;
}

// The whole file's hash, taken on a thread of its own when one can be had,
// so that the runtime's thread that checks and writes each piece hashes it
// once rather than twice. Pieces are handed over as many at a time as the
// thread queues, so that it is woken once for them rather than for each.
class WholeHash {
 public:
  WholeHash() {
    try {
      behind_.emplace();
    } catch (const std::system_error&) {
      behind_.reset();  // no thread to spare: hashed here
    }
  }
  void add(std::vector<std::uint8_t> bytes) {
    if (!behind_) {
      here_.update(bytes);
      return;
    }
    held_.push_back(std::move(bytes));
    if (held_.size() == Sha256Behind::kQueued) hand_over();
  }
  Sha256::Digest finish() {
    if (!behind_) return here_.finish();
    hand_over();
    return behind_->finish();
  }

 private:
  void hand_over() {
    for (auto& bytes : held_) behind_->add(std::move(bytes));
    held_.clear();
  }

  std::optional<Sha256Behind> behind_;
  std::vector<std::vector<std::uint8_t>> held_;
  Sha256 here_;
};

// What has arrived, taken in the order it arrives: each piece checked
// against its hash, written at its offset and, on a first fetch, added to
// the whole file's hash. The first piece that fails its checks, or the
// first write that fails, stops the rest: nothing after it is written.
class Arrivals {
 public:
  Arrivals(PartFile& part, std::optional<WholeHash>& whole, std::set<std::uint64_t>& written)
      : part_(part), whole_(whole), written_(written) {}

  void take(const PlacedPiece& placed, const Reply::Piece& piece) {
    if (stopped()) return;
    auto bytes = checked_piece(piece, placed);
    if (!bytes) {
      error_ = bytes.error();
      return;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto put = part_.write_at(text, placed.at); !put) {
      write_error_ = put.error();
      return;
    }
    written_.insert(placed.at);
    if (whole_) whole_->add(std::move(*bytes));
  }

  bool stopped() const { return error_ || write_error_; }
  const std::optional<JoinError>& error() const { return error_; }
  std::optional<int> write_error() const { return write_error_; }

 private:
  PartFile& part_;
  std::optional<WholeHash>& whole_;
  std::set<std::uint64_t>& written_;
  std::optional<JoinError> error_;
  std::optional<int> write_error_;
};

// How long the runtime polls for a piece's answer once the piece before
// it is taken (see poll_while): about one answer's time.
constexpr auto kPollForAnswer = std::chrono::microseconds(300);

}  // namespace

Result<void> PlatformStreams::write_stream(const std::string&, std::string_view) { return ok_result; }

Result<void> RecordingStreams::write_stream(const std::string& stream_path, std::string_view bytes) {
  std::lock_guard hold(mutex_);
  written_.push_back(Written{stream_path, std::string(bytes)});
  return ok_result;
}

std::vector<RecordingStreams::Written> RecordingStreams::written() const {
  std::lock_guard hold(mutex_);
  return written_;
}

std::string ordinary_form(std::string_view canonical) {
  constexpr std::string_view verbatim = "\\\\?\\";
  if (!canonical.starts_with(verbatim)) return std::string(canonical);
  const std::string_view rest = canonical.substr(verbatim.size());
  const bool drive = rest.size() >= 3 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                     rest[1] == ':' && rest[2] == '\\';
  if (!drive) return std::string(canonical);
  std::string_view parts = rest.substr(3);
  while (!parts.empty()) {
    const std::size_t slash = parts.find('\\');
    const std::string_view part = parts.substr(0, slash);
    if (!ordinary_component(part)) return std::string(canonical);
    if (slash == std::string_view::npos) break;
    parts.remove_prefix(slash + 1);
    if (parts.empty()) return std::string(canonical);  // a trailing separator
  }
  return std::string(rest);
}

bool copy_held_file(const fs::path& source, std::string_view key, const fs::path& path) {
  const fs::path local = with_suffix(path, ".local");
  std::error_code error;
  bool copied = fs::copy_file(source, local, fs::copy_options::overwrite_existing, error) && !error;
  if (copied) {
    auto opened = ingest::open_ordinary_file(local);
    std::optional<std::string> digest;
    if (opened) {
      auto hashed = ingest::file_sha256(*opened);
      if (hashed) digest = *hashed;
    }
    if (digest && *digest == key && ::rename(local.c_str(), path.c_str()) == 0) return true;
  }
  ::unlink(local.c_str());
  return false;
}

Result<void> move_checked_material(const fs::path& partial, bool whole_matches, const fs::path& path) {
  if (!whole_matches) {
    ::unlink(partial.c_str());
    return fail(std::string(kArrivedIncomplete));
  }
  if (::rename(partial.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
  return ok_result;
}

Result<void> write_material_task(const fs::path& partial, std::string_view hash, const fs::path& path) {
  std::optional<std::string> digest;
  {
    auto opened = ingest::open_ordinary_file(partial);
    if (opened) {
      auto hashed = ingest::file_sha256(*opened);
      if (hashed) digest = *hashed;
    }
  }
  return move_checked_material(partial, digest && *digest == hash, path);
}

Result<void> fetch_material(AppStates& states, JoinedState& state, const JoinedSession& session,
                            const std::string& lease, const network::Holding& holding, const fs::path& path,
                            std::uint64_t generation) {
  const fs::path partial = with_suffix(path, ".part");

  auto listed = ask_host(state, session, network::Ask{network::Ask::Pieces{lease, holding.hash}});
  const auto not_started = [](const JoinError& error) {
    return "The host could not start sending that file: " + network::show_join_error(error);
  };
  if (!listed) return fail(not_started(listed.error()));
  if (const auto* refused = std::get_if<Reply::Refused>(&listed->value)) {
    return fail(not_started(JoinError::refused(refused->because)));
  }
  const auto* pieces = std::get_if<Reply::Pieces>(&listed->value);
  if (pieces == nullptr) {
    return fail(
        not_started(JoinError::unexpected("expected what the blob is made of, got " + network::show_reply(*listed))));
  }
  const network::Chunked& chunked = pieces->chunked;

  std::vector<PlacedPiece> placed;
  placed.reserve(chunked.pieces.size());
  std::uint64_t sum = 0;
  bool overflow = false;
  for (const auto& piece : chunked.pieces) {
    placed.push_back(PlacedPiece{sum, piece});
    if (sum > UINT64_MAX - piece.length) overflow = true;
    sum += piece.length;
  }
  if (chunked.whole != holding.hash || chunked.size != holding.size || overflow || sum != chunked.size) {
    return fail(std::string(kDescribedDifferently));
  }

  std::set<std::uint64_t> written;
  if (something_at(partial)) {
    KESTRABEL_TRY(auto progress, state.piece_progress.lock());
    auto found = progress->find(holding.hash);
    if (found != progress->end()) written = found->second;
  }

  auto part = PartFile::open(partial, PartFile::Opening::resume, 0600);
  if (!part) return fail(os_error_text(part.error()));
  part->keep();  // what has arrived stays for the next try; the hash check commits it
  if (::ftruncate(part->fd(), static_cast<off_t>(chunked.size)) != 0) return fail(os_error_text(errno));

  // Pieces are asked for in file order, one ask at a time, by one task on
  // the joining runtime. The piece that has just arrived is taken (checked,
  // written, hashed) on the runtime's own thread while the next ask is on
  // its way: the work is queued on the runtime just before that ask, whose
  // bytes leave as it starts, and it runs before the ask's answer is read;
  // a written piece then joins the whole file's hash on the hash's own
  // thread. So at most one piece is unchecked
  // while an ask is on its way, a bad piece is followed by at most the one
  // ask already sent, and the file is not read back. A fetch that
  // continues an earlier one checks the assembled file by reading it.
  const std::set<std::string> done_before = done_hashes(placed, written);
  const bool hashed_as_written = done_before.empty();
  std::optional<WholeHash> whole;
  if (hashed_as_written) whole.emplace();
  std::optional<JoinError> loop_error;
  Arrivals arrivals(*part, whole, written);
  const auto receive = [&]() -> boost::asio::awaitable<bool> {
    const auto executor = co_await boost::asio::this_coro::executor;
    bool asking = false;
    std::exception_ptr thrown;
    try {
      std::optional<std::pair<const PlacedPiece*, Reply::Piece>> arrived;
      for (const auto& p : placed) {
        if (done_before.contains(p.piece.hash)) continue;
        if (arrivals.stopped()) break;
        if (arrived) {
          boost::asio::post(executor, [&, held = std::move(*arrived)] {
            arrivals.take(*held.first, held.second);
            network::poll_while(executor, [&asking] { return asking; }, kPollForAnswer);
          });
          arrived.reset();
        }
        network::Ask ask{network::Ask::Piece{lease, chunked.whole, p.at, p.piece.length}};
        asking = true;
        auto reply = co_await network::send_ask(session.link.base, session.link.token, *session.client,
                                                session.link.keys, std::move(ask));
        asking = false;
        auto piece = piece_answer(std::move(reply));
        if (!piece) {
          loop_error = piece.error();
          break;
        }
        arrived.emplace(&p, std::move(*piece));
      }
      if (arrived) arrivals.take(*arrived->first, arrived->second);
    } catch (...) {
      thrown = std::current_exception();
    }
    // Work queued before this has run once it resumes, whichever way the
    // loop ended: nothing queued outlives the fetch.
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
    if (thrown) std::rethrow_exception(thrown);
    co_return true;
  };
  (void)state.runtime.run(receive());
  // A piece that failed its checks came before any the loop stopped at.
  if (arrivals.error()) loop_error = arrivals.error();
  const std::optional<int> write_error = arrivals.write_error();
  std::optional<int> flush_error;
  if (auto flushed = part->flush(); !flushed) flush_error = flushed.error();

  {
    KESTRABEL_TRY(auto progress, state.piece_progress.lock());
    if (state.session_generation.load() == generation) (*progress)[holding.hash] = written;
  }

  if (write_error) return fail("That file could not be saved on this computer: " + os_error_text(*write_error));
  if (loop_error) return fail(part_way(*loop_error));
  if (flush_error) return fail(os_error_text(*flush_error));
  if (done_hashes(placed, written).size() != distinct_hashes(placed)) return fail(std::string(kArrivedIncomplete));

  Result<void> moved = ok_result;
  if (hashed_as_written) {
    moved = move_checked_material(partial, hex_lower(whole->finish()) == holding.hash, path);
  } else {
    auto checked = run_blocking(states, "checking the received file",
                                [&] { return write_material_task(partial, holding.hash, path); });
    moved = checked ? std::move(*checked) : Result<void>(fail(std::move(checked).error()));
  }
  {
    KESTRABEL_TRY(auto progress, state.piece_progress.lock());
    progress->erase(holding.hash);
  }
  return moved;
}

Result<void> open_joined_material(AppStates& states, JoinedState& state, GatheredLink* gathered, FileStreams& streams,
                                  const std::string& key, const std::string& called) {
  const std::uint64_t generation = state.session_generation.load();
  std::optional<network::Holding> holding;
  {
    KESTRABEL_TRY(auto material, state.received_material.lock());
    auto found = material->find(key);
    if (found != material->end()) holding = found->second;
  }
  const std::string name = holding ? holding->called : called;
  if (ingest::runs_programs(name)) return fail(std::string(kRunsProgramsSentence));
  KESTRABEL_TRY(fs::path path, material_file_path(state, key, name));

  std::shared_ptr<FetchLock> fetch_lock;
  {
    KESTRABEL_TRY(auto locks, state.fetch_locks.lock());
    auto& entry = (*locks)[key];
    if (!entry) entry = std::make_shared<FetchLock>();
    fetch_lock = entry;
  }
  std::lock_guard one_at_a_time(fetch_lock->mutex);

  if (!something_at(path)) {
    std::optional<std::vector<std::uint8_t>> bytes;
    {
      KESTRABEL_TRY(auto received, state.received_bytes.lock());
      received->use_counter += 1;
      auto found = received->held.find(key);
      if (found != received->held.end()) {
        found->second.last_use = received->use_counter;
        bytes = found->second.bytes;
      }
    }
    if (bytes) {
      // Through a temporary file and a rename, so that a write failing part
      // way never leaves a truncated file where later presses open it.
      KESTRABEL_TRY_VOID(write_material_file(path, *bytes));
    } else {
      if (!holding) return fail(std::string(kNotInSession));
      bool copied = false;
      if (gathered != nullptr) {
        if (auto source = gathered->held_file(key)) {
          auto ran = run_blocking(states, "copying a file held here", [&] { return copy_held_file(*source, key, path); });
          copied = ran && *ran;
        }
      }
      if (!copied) {
        KESTRABEL_TRY(std::shared_ptr<JoinedSession> session, current_session(state));
        std::string lease;
        {
          KESTRABEL_TRY(auto held, state.current_lease.lock());
          if (!*held) return fail(std::string(kNoLongerHeld));
          lease = (*held)->id;
        }
        KESTRABEL_TRY_VOID(fetch_material(states, state, *session, lease, *holding, path, generation));
      }
    }
  }

  if (state.session_generation.load() != generation) return fail(std::string(kNotJoined));
  if (ingest::runs_programs(path.string())) return fail(std::string(kRunsProgramsSentence));
  std::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  if (error) return fail(error.message());
  const std::string text = ordinary_form(canonical.string());
  if (ingest::runs_programs(text)) return fail(std::string(kRunsProgramsSentence));
  (void)streams.write_stream(text + std::string(kZoneStream), kZoneMark);
  if (states.launcher == nullptr) return fail(unregistered_state("launcher", "open_joined_material"));
  if (auto opened = states.launcher->open_path(text); !opened) {
    return fail("That file could not be opened with the application registered for it: " + opened.error());
  }
  return ok_result;
}

}  // namespace kestrabel::core::joining
