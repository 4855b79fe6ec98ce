/*
 * Walks a folder and turns its files into sorted records, listing beside them what had to be
 * skipped and why. scan_folder keeps a stack of folders still to list and hands each listing to
 * EntryPool, whose threads run scan_entry, each entry with its own result slot. An entry is looked
 * at by name, opened, compared with what was listed, and then read through that one open file. The
 * entry threads share a TextBudget for the text kept in records. The calling thread gathers the
 * slots once the whole listing is done, so the outcome itself needs no lock.
 */
#include "kestrabel/ingest/folder_scan.hpp"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "kestrabel/ingest/audio/audio_facts.hpp"
#include "kestrabel/ingest/files/hashes.hpp"
#include "kestrabel/records/fingerprint.hpp"
#include "kestrabel/ingest/pictures/picture_size.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/ingest/text/xml_events.hpp"

namespace kestrabel::ingest {

namespace {

std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

// Compares the names alone, without asking the disk: "a/b/c.txt" against "a/./b/" gives "c.txt". A
// path not under the folder comes back whole, and the folder itself gives an empty path.
std::filesystem::path relative_to(const std::filesystem::path& path,
                                  const std::filesystem::path& folder) {
  auto pc = components(path);
  auto fc = components(folder);
  bool absolute_match = path.is_absolute() == folder.is_absolute();
  if (!absolute_match || fc.size() > pc.size() || !std::equal(fc.begin(), fc.end(), pc.begin())) {
    return path;
  }
  std::filesystem::path out;
  for (std::size_t i = fc.size(); i < pc.size(); ++i) out /= pc[i];
  return out;
}

bool is_folder_or_link(const FileFacts& f) { return f.kind != PathKind::PLAIN_FILE; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// What is left of the scan's budget for kept text, taken by the files as
// they are read, on whichever thread.
class TextBudget {
 public:
  explicit TextBudget(std::uint64_t bytes) : left_(bytes) {}
  // A failed exchange loads the current value into left, so the loop tests the amount again. With
  // 100 left and two threads asking for 60, one gets it and the other sees 40 and is refused.
  bool take(std::uint64_t bytes) {
    std::uint64_t left = left_.load();
    while (left >= bytes) {
      if (left_.compare_exchange_weak(left, left - bytes)) return true;
    }
    return false;
  }

 private:
  std::atomic<std::uint64_t> left_;
};

// A few threads that take the entries of one folder listing at a time: each
// entry's checks and reads are a handful of system calls, and a folder of
// thousands of files waits on them one after another otherwise. Started at
// the first listing long enough to share.
class EntryPool {
 public:
  static constexpr std::size_t SHARED_FROM = 64;  // entries

  // stopping_ is set under the lock so that a helper about to sleep cannot miss it. The joins come
  // before the members are destroyed, as the helpers still use them.
  ~EntryPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Calls work(i) for every i below n, on this thread and the pool's.
  void run(std::size_t n, const std::function<void(std::size_t)>& work) {
    if (n < SHARED_FROM) {
      for (std::size_t i = 0; i < n; ++i) work(i);
      return;
    }
    start();
    {
      // The whole round is set up under one lock, so a helper sees either none of it or all of it.
      // busy_ counts each helper, even one that will find no index left, because each reports back
      // once per round. One run at a time is assumed.
      std::lock_guard lock(mutex_);
      work_ = &work;
      count_ = n;
      next_.store(0);
      busy_ = threads_.size();
      ++round_;
    }
    wake_.notify_all();
    take(work, n);
    std::unique_lock lock(mutex_);
    // The helpers hold a pointer to the caller's function and share next_. Returning earlier could
    // leave one calling a function that is gone, or taking indexes of the following round.
    done_.wait(lock, [&] { return busy_ == 0; });
    work_ = nullptr;
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

 private:
  // A throw on any thread is the caller's, as it would be with no pool.
  void take(const std::function<void(std::size_t)>& work, std::size_t n) {
    try {
      // fetch_add gives each index to one thread, so no entry is worked on twice; an index of n or
      // more ends the loop.
      for (std::size_t i = next_.fetch_add(1); i < n; i = next_.fetch_add(1)) work(i);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!thrown_) thrown_ = std::current_exception();
      // Moves the counter to the end, so the other threads finish the item in hand and take no
      // more. The first exception is kept; later ones are dropped.
      next_.store(n);
    }
  }

  // Threads that cannot be started leave their share to the others.
  void start() {
    if (started_) return;
    started_ = true;
    // Eight cores give three helpers. One core, or an unknown count reported as 0, gives 0 here,
    // which the loop below raises to one.
    std::size_t helpers = std::min<std::size_t>(3, std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (std::size_t t = 0; t < std::max<std::size_t>(helpers, 1); ++t) {
      try {
        start_one();
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  void start_one() {
    threads_.emplace_back([this] {
      // round_ is also 0 until the first run, so a helper that gets going after the round was
      // announced still sees a difference and joins in. It cannot miss a round, because run waits
      // for it before starting another.
      std::uint64_t seen = 0;
      for (;;) {
        const std::function<void(std::size_t)>* work = nullptr;
        std::size_t n = 0;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
          if (stopping_) return;
          seen = round_;
          work = work_;
          n = count_;
        }
        take(*work, n);
        {
          // Lowered under the lock and after the work, so when run sees 0 the results the helpers
          // wrote are visible to it.
          std::lock_guard lock(mutex_);
          --busy_;
        }
        done_.notify_one();
      }
    });
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t busy_ = 0;
  std::uint64_t round_ = 0;
  bool stopping_ = false;
  bool started_ = false;
  std::exception_ptr thrown_;
};

// What one listed entry turned out to be.
struct SubFolder {};
// Leaves no trace in the outcome. As the variant's first alternative it is also what a slot holds
// before its entry has been scanned.
struct PassedOver {};
using EntryOutcome = std::variant<PassedOver, SubFolder, ScanRecord, Skipped>;

Result<ScanRecord, std::string> scan_record_within(const std::filesystem::path& path,
                                                   const std::filesystem::path& folder, OpenFile file,
                                                   std::uint64_t read_limit, bool checksums,
                                                   TextBudget* budget);

EntryOutcome scan_entry(const std::filesystem::path& child, const std::filesystem::path& path,
                        const std::optional<std::filesystem::path>& root, const ScanOptions& options,
                        TextBudget& budget) {
  auto listed = path_facts_nofollow(child);
  if (!listed) return Skipped{child, listed.error().text};
  if (listed->kind == PathKind::FOLDER) return SubFolder{};
  if (listed->kind == PathKind::LINK) {
    auto target = path_facts(child);
    if (!target) return Skipped{child, target.error().text};
    if (target->kind == PathKind::FOLDER) return PassedOver{};  // links to folders are never followed
    // Tested before the target's kind, so a link to a pipe outside the root is reported as leading
    // outside. With no root this refuses links to files altogether.
    if (auto inside = link_leaves_folder(child, root); !inside) return Skipped{child, inside.error()};
    if (target->kind != PathKind::PLAIN_FILE) return Skipped{child, NOT_ORDINARY_FILE};
  }
  auto file = open_scanned_file(child, *listed, root);
  if (!file) return Skipped{child, file.error()};
  auto record = scan_record_within(child, path, std::move(*file), options.read_limit, options.checksums, &budget);
  if (!record) return Skipped{child, record.error()};
  return std::move(*record);
}

// The components of a path joined by a byte no name holds, so that byte
// order of keys is path_less order of the paths (both have a root or
// neither). Sorting thousands of paths then compares flat strings.
std::string path_order_key(const std::filesystem::path& p) {
  // The zero byte sorts below every other, so "a/b" comes before "a.txt", as it does component by
  // component. Comparing the plain paths would reverse them, since '.' sorts below '/'.
  std::string key;
  for (const auto& part : p) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    key += s;
    key += '\0';
  }
  return key;
}

// Sorts indexes by keys built once, then moves each record a single time. The bool goes first in
// the key because false sorts before true, which puts relative paths ahead of absolute ones.
void sort_records(std::vector<ScanRecord>& records) {
  std::vector<std::pair<bool, std::string>> keys;
  keys.reserve(records.size());
  for (const auto& r : records) keys.emplace_back(r.path.has_root_directory(), path_order_key(r.path));
  std::vector<std::size_t> order(records.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<ScanRecord> sorted;
  sorted.reserve(records.size());
  for (std::size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

}  // namespace

// Orders the skipped entries, while the records use path_order_key, so a change to either must be
// made in both. Names compare as bytes, and a path comes before those beneath it: "a" before
// "a/b".
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  bool a_root = a.has_root_directory(), b_root = b.has_root_directory();
  if (a_root != b_root) return b_root;  // relative paths before absolute ones
  // The components of each, empty and "." ones left out, compared in place:
  // a scan sorts thousands of paths.
  auto skip = [](std::filesystem::path::iterator at, std::filesystem::path::iterator end) {
    while (at != end && (at->native().empty() || at->native() == ".")) ++at;
    return at;
  };
  auto ai = skip(a.begin(), a.end());
  auto bi = skip(b.begin(), b.end());
  while (ai != a.end() && bi != b.end()) {
    int order = ai->native().compare(bi->native());
    if (order != 0) return order < 0;
    ai = skip(std::next(ai), a.end());
    bi = skip(std::next(bi), b.end());
  }
  return ai == a.end() && bi != b.end();
}

// A name that is not valid UTF-8 is not hidden, even with a leading dot, so it is scanned like
// others. The two fixed names must match in case.
bool is_hidden_name(std::string_view name) {
  if (name.empty() || !is_valid_utf8(name)) return false;
  return name[0] == '.' || name == "Thumbs.db" || name == "desktop.ini";
}

// "my_trip--2.final.txt" loses its last extension, its marks become spaces, runs of spaces become
// one, and the result is "My trip 2.final". A name whose one dot leads has no extension: ".notes"
// gives "Notes". With nothing left, as for "___", it is "Untitled".
std::string title_from_name(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  std::string stem;
  if (name.empty()) {
    stem.clear();
  } else if (name == "..") {
    stem = name;
  } else {
    auto dot = name.find_last_of('.');
    stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  }
  if (stem.empty() || !is_valid_utf8(stem)) return "Untitled";
  std::size_t lead = 0;
  while (lead < stem.size() && stem[lead] == '.') ++lead;
  stem.erase(0, lead);
  for (char& c : stem) {
    if (c == '_' || c == '-') c = ' ';
  }
  std::string joined;
  std::string_view rest = stem;
  while (true) {
    rest = trim_unicode_start(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size()) {
      std::size_t n;
      char32_t c = utf8_at(rest, end, n);
      if (is_unicode_space(c)) break;
      end += n;
    }
    if (!joined.empty()) joined += ' ';
    joined.append(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  if (joined.empty()) return "Untitled";
  std::size_t n;
  utf8_at(joined, 0, n);
  // The root locale keeps titles the same whatever the machine's language, as Turkish would turn
  // "i" into a dotted capital. The upper case may be longer than the letter ("ß" gives "SS"), so
  // it is built apart and not written over it.
  icu::UnicodeString first = icu::UnicodeString::fromUTF8(joined.substr(0, n));
  first.toUpper(icu::Locale::getRoot());
  std::string upper;
  first.toUTF8String(upper);
  return upper + joined.substr(n);
}

// Success means the link stays inside, and gives its resolved target; the error is the reason to
// skip it. Without a root, no target counts as inside.
Result<std::filesystem::path, SkipReason> link_leaves_folder(
    const std::filesystem::path& link, const std::optional<std::filesystem::path>& root) {
  auto resolved = canonical_path(link);
  if (!resolved) return fail(resolved.error().text);
  if (root && path_inside(*resolved, *root)) return *resolved;
  return fail(std::string(LINK_OUTSIDE));
}

Result<OpenFile, SkipReason> open_scanned_file(const std::filesystem::path& path,
                                               const FileFacts& given,
                                               const std::optional<std::filesystem::path>& root) {
  auto file = open_ordinary_file(path);  // refuses folders, pipes, devices and sockets
  if (!file) return fail(file.error().text);
  auto opened = file->facts();
  if (!opened) return fail(opened.error().text);
  FileFacts expected = given;
  // The facts listed for a link are those of the link itself, so its target has to be looked up to
  // have a device and inode that can match the opened file.
  if (given.kind == PathKind::LINK) {
    auto target = link_leaves_folder(path, root);
    if (!target) return fail(target.error());
    auto target_facts = path_facts(*target);
    if (!target_facts) return fail(target_facts.error().text);
    expected = *target_facts;
  }
  // What was listed and what was opened must be the same file.
  if (is_folder_or_link(expected) || expected.device != opened->device ||
      expected.inode != opened->inode) {
    return fail(std::string(CHANGED_WHILE_READING));
  }
  if (!root) return std::move(*file);
  // Device and inode tell which file was opened, not where it lies. Resolving the path again with
  // the file open catches a folder above it that was replaced by a link out of the root after the
  // listing.
  auto resolved = canonical_path(path);
  if (!resolved) return fail(resolved.error().text);
  if (auto again = path_facts(*resolved); !again) return fail(again.error().text);
  if (auto again = file->facts(); !again) return fail(again.error().text);
  if (path_inside(*resolved, *root)) return std::move(*file);
  if (auto root_facts = path_facts(*root); !root_facts) return fail(root_facts.error().text);
  return fail(std::string(NO_LONGER_INSIDE));
}

namespace {

// A text file that one fingerprint read takes whole is fingerprinted from
// those bytes, and keeps them.
FileResult<std::optional<std::string>> fingerprint_whole_text(OpenFile& file, const FileFacts& facts,
                                                              ScanRecord& record) {
  // One buffer per scanning thread: a fresh zeroed span per file would cost
  // more than reading the file.
  thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[FINGERPRINT_SPAN]);
  std::span<std::uint8_t> head(buffer.get(), FINGERPRINT_SPAN);
  auto n = file.read_full(head);
  if (!n) return fail(n.error());
  // The caller comes here with a size below the span, so a full buffer means there is more than
  // the facts said and the bytes may not be the whole file.
  if (*n == head.size()) return std::optional<std::string>();  // grew: read as any file
  head = head.first(*n);
  // The empty tail matches fingerprint_of_open_file, which takes one above two spans, so an
  // unchanged file has the same fingerprint by either way.
  record.fingerprint = records::fingerprint_digest(facts.size, facts.modified_ms.value_or(0), head, {});
  return std::optional<std::string>(std::string(head.begin(), head.end()));
}

Result<ScanRecord, std::string> scan_record_within(const std::filesystem::path& path,
                                                   const std::filesystem::path& folder, OpenFile file,
                                                   std::uint64_t read_limit, bool checksums,
                                                   TextBudget* budget) {
  auto facts = file.facts();
  if (!facts) return fail(facts.error().text);
  ScanRecord record;
  record.path = path;
  record.size = facts->size;
  record.modified = facts->modified_ms;
  record.kind = media_kind_for_path(path);
  // take comes last so that the budget is charged for files that qualify. When it is refused, or
  // there is no budget, the file is fingerprinted without keeping its text.
  if (budget && record.kind == MediaKind::Text && record.size < FINGERPRINT_SPAN && budget->take(record.size)) {
    auto whole = fingerprint_whole_text(file, *facts, record);
    if (!whole) return fail(whole.error().text);
    record.text = std::move(*whole);
    if (!record.text) {
      if (auto rewound = file.seek(0); !rewound) return fail(rewound.error().text);
    }
  }
  if (!record.text) {
    auto fingerprint = fingerprint_of_open_file(file, facts->size, facts->modified_ms.value_or(0));
    if (!fingerprint) return fail(fingerprint.error().text);
    record.fingerprint = std::move(*fingerprint);
  }
  // Each later pass rewinds first, since the one before left the position elsewhere. A file over
  // read_limit still gets a record, without checksum, picture size or audio facts.
  if (checksums && record.size <= read_limit) {
    if (auto rewound = file.seek(0); !rewound) return fail(rewound.error().text);
    auto sum = file_sha256(file);
    if (!sum) return fail(sum.error().text);
    record.checksum = std::move(*sum);
  }
  if (record.kind == MediaKind::Image && record.size <= read_limit) {
    if (auto rewound = file.seek(0); !rewound) return fail(rewound.error().text);
    // A picture whose size cannot be read keeps its record, with width and height unset.
    if (auto size = picture_size(file)) {
      record.width = size->first;
      record.height = size->second;
    }
  }
  if (record.kind == MediaKind::Audio && record.size <= read_limit) {
    if (auto rewound = file.seek(0); !rewound) return fail(rewound.error().text);
    // A fault inside the audio reader leaves the record without facts.
    try {
      record.media = audio_facts(file, path);
    } catch (...) {
      record.media.reset();
    }
  }
  record.relative_path = relative_to(path, folder);
  record.title = title_from_name(path);
  return record;
}

}  // namespace

Result<ScanRecord, std::string> scan_record_of_file(const std::filesystem::path& path,
                                                    const std::filesystem::path& folder,
                                                    OpenFile file, std::uint64_t read_limit,
                                                    bool checksums) {
  return scan_record_within(path, folder, std::move(file), read_limit, checksums, nullptr);
}

// Fails as a whole if the given path cannot be looked at or is reported as a link. Later trouble
// with a file or folder goes into skipped and the scan carries on.
Result<ScanOutcome, ScanError> scan_folder(const std::filesystem::path& path,
                                           const ScanOptions& options) {
  auto facts = path_facts(path);
  if (!facts || facts->kind == PathKind::LINK) return fail(ScanError{path});
  ScanOutcome outcome;
  if (facts->kind == PathKind::PLAIN_FILE) {
    auto file = open_ordinary_file(path);
    if (!file) {
      outcome.skipped.push_back(Skipped{path, file.error().text});
      return outcome;
    }
    // Against its parent, so that relative_path is the file's name.
    auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto record = scan_record_of_file(path, parent, std::move(*file), options.read_limit,
                                      options.checksums);
    if (record) {
      outcome.records.push_back(std::move(*record));
    } else {
      outcome.skipped.push_back(Skipped{path, record.error()});
    }
    return outcome;
  }

  std::optional<std::filesystem::path> root;
  // If this fails, root stays empty: folders are then listed without the inside check, and links
  // to files are skipped.
  if (auto resolved = canonical_path(path)) root = std::move(*resolved);
  std::vector<std::filesystem::path> stack{path};
  EntryPool pool;
  // One budget serves the whole scan. When it runs short, which texts are kept depends on the
  // order in which the threads reach the files.
  TextBudget budget(options.kept_text);
  while (!stack.empty()) {
    std::filesystem::path folder = std::move(stack.back());
    stack.pop_back();
    // Checked again just before listing, as the folder may have been moved or replaced while it
    // waited on the stack.
    if (root) {
      auto resolved = canonical_path(folder);
      if (!resolved) {
        outcome.skipped.push_back(Skipped{folder, resolved.error().text});
        continue;
      }
      if (!path_inside(*resolved, *root)) {
        outcome.skipped.push_back(Skipped{folder, NO_LONGER_INSIDE});
        continue;
      }
    }
    std::unique_ptr<DIR, DirCloser> listing(::opendir(folder.c_str()));
    if (!listing) {
      outcome.skipped.push_back(Skipped{folder, FileError::system(errno).text});
      continue;
    }
    std::vector<std::filesystem::path> children;  // listing order
    for (;;) {
      // readdir returns null both at the end and on failure, and errno tells them apart only if
      // cleared before the call. After a failure the entries already read are still scanned.
      errno = 0;
      dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) {
        if (errno != 0) outcome.skipped.push_back(Skipped{folder, FileError::system(errno).text});
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (is_hidden_name(name)) {
        // Hidden folders count here as one entry and are not entered.
        ++outcome.hidden;
        continue;
      }
      children.push_back(folder / std::string(name));
    }
    listing.reset();
    // All slots exist before the threads start, so each writes to its own element and the vector
    // does not move under them.
    std::vector<EntryOutcome> outcomes(children.size());
    pool.run(children.size(),
             [&](std::size_t i) { outcomes[i] = scan_entry(children[i], path, root, options, budget); });
    for (std::size_t i = 0; i < children.size(); ++i) {
      auto& entry = outcomes[i];
      if (std::holds_alternative<SubFolder>(entry)) {
        // Without recursive, a subfolder is dropped here and not reported as skipped. The child
        // paths may be moved from now, as the threads are done with them.
        if (options.recursive) stack.push_back(std::move(children[i]));
      } else if (auto* record = std::get_if<ScanRecord>(&entry)) {
        outcome.records.push_back(std::move(*record));
      } else if (auto* skipped = std::get_if<Skipped>(&entry)) {
        outcome.skipped.push_back(std::move(*skipped));
      }
    }
  }
  // Sorting at the end makes the order independent of the listing and the stack, which takes the
  // last folder found first.
  sort_records(outcome.records);
  std::sort(outcome.skipped.begin(), outcome.skipped.end(), [](const Skipped& a, const Skipped& b) {
    if (path_less(a.path, b.path)) return true;
    if (path_less(b.path, a.path)) return false;
    return a.reason < b.reason;
  });
  return outcome;
}

}  // namespace kestrabel::ingest
