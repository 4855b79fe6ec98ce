#include "kestrabel/oplog/record.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/foundation/present_memory.hpp"
#include "kestrabel/oplog/apply.hpp"
#include "kestrabel/oplog/inverse.hpp"
#include "kestrabel/oplog/rewrite.hpp"
#include "kestrabel/store/command_log.hpp"
#include "kestrabel/store/events.hpp"
#include "sql.hpp"

namespace kestrabel::oplog {

namespace {

// From a command text of this length on, the memory its command held goes
// back to the system once the text is written.
constexpr std::size_t kLargeCommand = 4 * 1024 * 1024;

// An import of this many new candidates has a command text of megabytes.
constexpr std::size_t kLargeImport = 1000;

// The page cache while a large import's rows go in: enough for the indexes
// that a table's rows are put in at random places (a table at a time, by
// apply) beside the pages that are only added to. With less, index pages
// pushed out to the log are changed again and written again, and the commit
// then reads the log back to redo its checksums.
constexpr int kImportCacheKiB = 6 * 1024;

// Threads that write a large import's text, each a run of its candidates,
// and the share of the candidates that may be written ahead of those whose
// memory has gone back to the system. Each writer's thread takes a heap of
// its own from the allocator; with more than two, what the process held after
// a folder import and its view grew by more than their speed was worth.
constexpr std::size_t kTextWriters = 2;
constexpr std::size_t kAheadShare = 4;

StoreResult<std::string> command_text(const Command& command) {
  auto text = records::write_command_json(command);
  if (!text) return fail(store::StoreError::corrupt(text.error()));
  return std::move(text).value();
}

// An import of many new candidates, whose text is written by
// consumed_import_text; null for every other command.
Command::Import* large_import(Command& command) {
  auto* import = std::get_if<Command::Import>(&command.op);
  return import != nullptr && import->created.size() >= kLargeImport ? import : nullptr;
}

// An import that refreshes many candidates but makes few has its text written
// on a thread of its own while the tables change: both only read the command.
bool text_written_aside(const Command& command) {
  const auto* import = std::get_if<Command::Import>(&command.op);
  return import != nullptr && import->created.size() < kLargeImport &&
         import->created.size() + import->refreshed.size() >= kLargeImport;
}

// The writers of a large import's text and the one thread that lets its
// candidates go behind them. Writers tell how far each has come; the
// candidates they are past are let go and their memory given back, and a
// writer waits while it is too far ahead of that, so that the text grows no
// faster than the command shrinks.
class TextPacing {
 public:
  TextPacing(std::size_t runs, std::size_t ahead) : written_(runs), ahead_(ahead) {}

  // Writer: [from, upto) of its run are written.
  void tell(std::size_t run, std::size_t from, std::size_t upto) {
    std::size_t before = written_[run].exchange(upto, std::memory_order_acq_rel);
    total_.fetch_add(upto - std::max(before, from), std::memory_order_acq_rel);
    changes_.fetch_add(1, std::memory_order_release);
    changes_.notify_all();
  }
  // Writer: waits while too far ahead of the memory given back.
  void wait_for_room() {
    for (;;) {
      std::size_t back = given_back_.load(std::memory_order_acquire);
      if (total_.load(std::memory_order_acquire) < back + ahead_) return;
      waiting_.fetch_add(1, std::memory_order_acq_rel);
      changes_.fetch_add(1, std::memory_order_release);
      changes_.notify_all();
      given_back_.wait(back, std::memory_order_acquire);
      waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

  // Letting go: how far run `run` is written, the changes seen so far, and
  // whether a writer waits for room.
  std::size_t written(std::size_t run) const { return written_[run].load(std::memory_order_acquire); }
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
  void wait_for_change(std::uint64_t seen) const { changes_.wait(seen, std::memory_order_acquire); }
  bool writer_waits() const { return waiting_.load(std::memory_order_acquire) > 0; }
  void gave_back(std::size_t candidates) {
    given_back_.store(candidates, std::memory_order_release);
    given_back_.notify_all();
  }

 private:
  std::vector<std::atomic<std::size_t>> written_;
  std::atomic<std::size_t> total_{0};
  std::atomic<std::size_t> given_back_{0};
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::uint64_t> changes_{0};
  std::size_t ahead_;
};

// Whatever way a writer ends, its whole run is given up to be let go.
class RunEnd {
 public:
  RunEnd(TextPacing& pacing, std::size_t run, std::size_t begin, std::size_t end)
      : pacing_(pacing), run_(run), begin_(begin), end_(end) {}
  ~RunEnd() { pacing_.tell(run_, begin_, end_); }
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;

 private:
  TextPacing& pacing_;
  std::size_t run_, begin_, end_;
};

// The opening of an import's text up to its created list, as
// write_command_json writes it.
void open_created(json::Writer& w) {
  w.begin_object();
  w.member("op", "import");
  w.key("created");
  w.begin_array();
}

// The candidates [begin, end) as they stand in the text of the created list,
// commas between, after the text's opening when `opens`; with room for those
// of `room_for` candidates and `extra` bytes more.
std::string candidates_text(const std::vector<records::Imported>& created, std::size_t run, std::size_t begin,
                            std::size_t end, TextPacing& pacing, std::size_t room_for, std::size_t extra,
                            bool opens) {
  RunEnd ended(pacing, run, begin, end);
  json::Writer w;
  if (opens) open_created(w);
  const std::size_t sampled = std::min<std::size_t>(end - begin, 16);
  for (std::size_t i = begin; i < begin + sampled; ++i) w.write(created[i]);
  // The first few tell the length of the rest. Room not yet written to is
  // not yet memory the process holds.
  w.reserve(w.text().size() / std::max<std::size_t>(sampled, 1) * room_for * 9 / 8 + extra + 4096);
  for (std::size_t i = begin + sampled; i < end; ++i) {
    if ((i - begin) % 64 == 0) {
      pacing.tell(run, begin, i);
      pacing.wait_for_room();
    }
    w.write(created[i]);
  }
  return w.take();
}

// Moved out rather than assigned an empty one: assigning keeps a string's
// room.
void let_go_of(records::Imported& imported) { records::Imported gone = std::move(imported); }

// A large import's text, byte for byte what write_command_json gives, written
// after its rows. Its command would otherwise be held whole beside its whole
// text. Instead runs of its new candidates are written side by side, and this
// thread lets each candidate go once its run is past it and gives the memory
// back on the way (freeing from several threads at once would contend for
// the heap). The import is left without its candidates.
StoreResult<std::string> consumed_import_text(Command::Import& import) {
  // The created list opens the text, the refreshed ones close it.
  constexpr std::string_view kCreated = R"({"op":"import","created":[)";
  std::vector<records::Imported> created = std::move(import.created);
  import.created.clear();
  KESTRABEL_TRY(std::string rest, command_text(Command{std::move(import)}));
  if (!rest.starts_with(kCreated) || rest.size() <= kCreated.size() || rest[kCreated.size()] != ']') {
    return fail(store::StoreError::corrupt("an import's text does not open with its created list"));
  }
  const std::size_t n = created.size();
  const std::size_t runs = std::min(kTextWriters, n);
  const std::size_t step = std::max<std::size_t>(n / kAheadShare, 1);
  auto run_begin = [n, runs](std::size_t r) { return n * r / runs; };
  std::vector<std::string> texts(runs);
  TextPacing pacing(runs, step);
  {
    std::vector<std::size_t> freed(runs);
    for (std::size_t r = 0; r < runs; ++r) freed[r] = run_begin(r);
    // Waited for on every return below (each future's destructor joins it).
    std::vector<std::future<void>> aside;
    aside.reserve(runs);
    // Gone before the writers are waited for: however this block is left,
    // none of them waits for room again.
    struct Unpaced {
      TextPacing& pacing;
      std::size_t all;
      ~Unpaced() { pacing.gave_back(all); }
    } unpaced{pacing, n};
    for (std::size_t r = 0; r < runs; ++r) {
      // The first run's text becomes the whole text: it has room for all.
      const std::size_t room_for = r == 0 ? n : run_begin(r + 1) - run_begin(r);
      const std::size_t extra = r == 0 ? rest.size() + runs : 0;
      auto run = [&created, &texts, &pacing, &run_begin, r, room_for, extra] {
        texts[r] = candidates_text(created, r, run_begin(r), run_begin(r + 1), pacing, room_for, extra, r == 0);
      };
      try {
        aside.push_back(std::async(std::launch::async, run));
      } catch (const std::system_error&) {
        // No thread to be had: this run is written here, with nothing let go
        // before it is done.
        TextPacing alone(1, n);
        texts[r] = candidates_text(created, 0, run_begin(r), run_begin(r + 1), alone, room_for, extra, r == 0);
        pacing.tell(r, run_begin(r), run_begin(r + 1));
      }
    }
    std::size_t let_go = 0;
    std::size_t given_back = 0;
    for (;;) {
      const std::uint64_t seen = pacing.changes();
      bool all_done = true;
      for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t upto = pacing.written(r);
        for (; freed[r] < upto; ++freed[r], ++let_go) let_go_of(created[freed[r]]);
        all_done = all_done && freed[r] == run_begin(r + 1);
      }
      // Given back each half of the share the writers may be ahead, so that
      // they go on writing while the heap is trimmed instead of waiting for it.
      if (let_go > given_back && (all_done || let_go >= given_back + step / 2 || pacing.writer_waits())) {
        give_back_free_memory();
        given_back = let_go;
        pacing.gave_back(given_back);
        continue;
      }
      if (all_done) break;
      pacing.wait_for_change(seen);
    }
    for (auto& done : aside) done.get();
  }
  created = {};
  // The opening is the first run's, not the rest's.
  std::size_t length = rest.size() - kCreated.size();
  for (const auto& text : texts) length += text.size() + 1;
  // The first run's text is the whole text's start, and the others follow it
  // in its room; the room is made larger only where the estimate fell short,
  // and made present at once rather than a page at a time as it is copied to.
  std::string out = std::move(texts[0]);
  if (!out.starts_with(kCreated)) {
    return fail(store::StoreError::corrupt("an import's text does not open as its command's does"));
  }
  out.reserve(length);
  make_present(out.data() + out.size(), length - out.size());
  for (std::size_t r = 1; r < runs; ++r) {
    std::string& text = texts[r];
    if (text.empty()) continue;
    if (out.size() > kCreated.size()) out.push_back(',');
    out.append(text);
    std::string().swap(text);  // its room goes too
  }
  out.append(std::string_view(rest).substr(kCreated.size()));
  return out;
}

// A new recording makes a new answer. An answer that exists already is
// reinstated by applying its command again, which only redo may do: an id
// taken from anywhere else would otherwise bring back a withdrawn answer and
// log a step that records nothing.
StoreResult<void> refuse_recorded_answer(Connection& connection, const Command& command) {
  const auto* answer = std::get_if<Command::RecordPreference>(&command.op);
  if (answer == nullptr) return {};
  KESTRABEL_TRY(auto count, sql::integer(connection, "SELECT COUNT(*) FROM preference_events WHERE id = ?1",
                                         answer->event));
  if (count > 0) return fail(store::StoreError::refused(kAnswerAlreadyRecorded));
  return {};
}

}  // namespace

StoreResult<void> refuse_withdrawing_undone_answer(Connection& connection, const Command& command) {
  const auto* retire = std::get_if<Command::RetireEvent>(&command.op);
  if (retire == nullptr || retire->reason == records::RetireReason::Undone) return {};
  KESTRABEL_TRY(auto reason, store::load_retire_reason(connection, retire->event));
  if (reason == records::RetireReason::Undone) {
    return fail(store::StoreError::refused("that answer has already been undone, so there is nothing left to withdraw"));
  }
  return {};
}

namespace {

// A change applied, and what its log row will hold.
struct Applied {
  std::string command_json;
  std::optional<std::string> inverse_json;
  bool keeps_redo = false;
  std::vector<std::string> removed;
};

// The change applied and its log row's texts but the command's own, which
// the caller writes.
StoreResult<Applied> apply_without_text(Connection& connection, std::string_view decision_id,
                                        const Command& command, const CurrentRelation* current = nullptr) {
  KESTRABEL_TRY_VOID(refuse_withdrawing_undone_answer(connection, command));
  KESTRABEL_TRY_VOID(refuse_recorded_answer(connection, command));
  KESTRABEL_TRY(auto inverse, inverse_of_command(connection, decision_id, command));
  KESTRABEL_TRY_VOID(apply_command(connection, decision_id, command, current));
  Applied applied;
  if (inverse) {
    KESTRABEL_TRY(auto text, command_text(*inverse));
    applied.inverse_json = std::move(text);
  }
  // note_blind keeps the redo stack; every other step drops it.
  applied.keeps_redo = std::holds_alternative<Command::NoteBlind>(command.op);
  applied.removed = removed_candidates(command);
  return applied;
}

StoreResult<void> log_applied(Connection& connection, std::string_view decision_id, const Applied& applied) {
  if (applied.keeps_redo) {
    KESTRABEL_TRY_VOID(store::insert_command(connection, decision_id, applied.command_json, applied.inverse_json));
  } else {
    KESTRABEL_TRY_VOID(
        store::discard_undone_commands(connection, decision_id, applied.command_json, applied.inverse_json));
  }
  if (!applied.removed.empty()) KESTRABEL_TRY_VOID(rewrite_stored_inverses(connection, decision_id, applied.removed));
  return {};
}

// A large import that only adds rows goes in without SQLite's reference
// checks, which cost it a look-up per row and reference and can find nothing
// (import_only_adds); every other command with them. Whether it only adds is
// read under the write lock the transaction takes; when it does not, that
// transaction ends before anything is written and a checked one begins.
StoreResult<store::Transaction> begin_for(Connection& connection, std::string_view decision_id,
                                          const Command& command) {
  const auto* import = std::get_if<Command::Import>(&command.op);
  if (import != nullptr && import->created.size() >= kLargeImport) {
    KESTRABEL_TRY(auto unchecked, store::Transaction::begin_unchecked(connection));
    KESTRABEL_TRY(bool adds, import_only_adds(connection, decision_id, *import));
    if (adds) return unchecked;
    unchecked.rollback();
  }
  KESTRABEL_TRY(auto checked, store::Transaction::begin(connection));
  return checked;
}

}  // namespace

StoreResult<void> apply_and_log(Connection& connection, std::string_view decision_id, const Command& command,
                                const CurrentRelation* current) {
  KESTRABEL_TRY(Applied applied, apply_without_text(connection, decision_id, command, current));
  KESTRABEL_TRY(applied.command_json, command_text(command));
  return log_applied(connection, decision_id, applied);
}

StoreResult<void> record_command(Connection& connection, std::string_view decision_id, Command command) {
  auto taken = std::make_unique<Command>(std::move(command));
  KESTRABEL_TRY_VOID(validate_command(connection, decision_id, *taken));
  KESTRABEL_TRY(auto transaction, begin_for(connection, decision_id, *taken));
  // Any failure below leaves the transaction to roll back when it goes out
  // of scope: no table, log row or stored inverse changes.
  // Waited for on every return below (the future's destructor joins it).
  std::future<StoreResult<std::string>> aside;
  if (text_written_aside(*taken)) {
    try {
      aside = std::async(std::launch::async, [&taken] { return command_text(*taken); });
    } catch (const std::system_error&) {
      // No thread to be had: the text is written below, after the tables.
    }
  }
  // A large import's rows go in with a cache that holds the index pages they
  // keep coming back to; its pages are written to the log and their memory
  // goes back to the system before the text is made (freed alone, it would
  // stay the process's through the text's peak).
  std::optional<store::ScopedCacheSize> cache;
  if (large_import(*taken) != nullptr) cache.emplace(connection, kImportCacheKiB);
  KESTRABEL_TRY(Applied applied, apply_without_text(connection, decision_id, *taken));
  if (cache && cache->active()) {
    auto ended = cache->end();
    if (!ended) return fail(store::StoreError::sqlite(std::move(ended.error())));
    give_back_free_memory();
  }
  if (aside.valid()) {
    KESTRABEL_TRY(applied.command_json, aside.get());
  } else if (Command::Import* import = large_import(*taken)) {
    KESTRABEL_TRY(applied.command_json, consumed_import_text(*import));
  } else {
    KESTRABEL_TRY(applied.command_json, command_text(*taken));
  }
  // An import's command runs to tens of megabytes; once written out it is
  // not held beside its text while the text is logged.
  taken.reset();
  // What it held lies scattered over the heap, which keeps freed pages; they
  // go back to the system before the log's copy of the text is made.
  const bool large = applied.command_json.size() > kLargeCommand;
  if (large) give_back_free_memory();
  KESTRABEL_TRY_VOID(log_applied(connection, decision_id, applied));
  KESTRABEL_TRY_VOID(transaction.commit());
  // And so does the text once logged, rather than stay the process's for
  // whatever comes next (the decision view above all).
  if (large) {
    std::string().swap(applied.command_json);
    give_back_free_memory();
  }
  return {};
}

}  // namespace kestrabel::oplog
