/*
 * Reads ZIP archives through libzip while limiting what they may claim or unpack to.
 * ZipArchive::open takes the claimed entry count from the end of the file and refuses a large one
 * before libzip parses the directory. Entries then go one of two ways: read_archive_entry unpacks
 * a whole entry into memory against a budget the caller can carry across calls, while
 * CappedEntryReader streams an entry and follows its XML markup byte by byte, failing once a
 * single tag, comment or run of text passes XML_ENTRY_CAP.
 */
#include "kestrabel/ingest/files/archive.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include <zip.h>

#include "kestrabel/foundation/byte_order.hpp"

namespace kestrabel::ingest {

namespace {

// pread leaves the descriptor's file position alone. Reaching the end of the file before n bytes
// counts as failure.
bool pread_all(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

// Closes the archive without writing changes back to the file.
void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }
void CappedEntryReader::Closer::operator()(zip_file* file) const { zip_fclose(file); }

// Returns nothing when no end record is found or a read fails; open() then leaves the verdict to
// libzip.
std::optional<std::uint64_t> claimed_entry_count(const OpenFile& file) {
  auto facts = file.facts();
  if (!facts) return std::nullopt;
  const std::uint64_t size = facts->size;
  if (size < 22) return std::nullopt;
  // The end record is 22 bytes plus a comment of at most 65535, so it has to begin within this
  // last stretch.
  const std::uint64_t span = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<std::uint8_t> tail(span);
  if (!pread_all(file.native_handle(), tail.data(), tail.size(), size - span)) return std::nullopt;
  // Runs backwards from the last place where a whole record fits, so the match nearest the end is
  // used. In a 100-byte tail the first position tried is 78.
  for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
    const std::uint8_t* p = tail.data() + at;
    if (read_le(p, 4) != 0x06054b50) continue;
    // The record states the count twice, for this disk and for the whole archive. Taking the
    // larger makes a high value in either one enough for a refusal.
    std::uint64_t count = std::max(read_le(p + 8, 2), read_le(p + 10, 2));
    // A field of all one bits says that the real value is in the ZIP64 record, found through a
    // 20-byte locator directly before this one. If the locator or that record cannot be read, the
    // count from the short fields stands.
    bool zip64 = read_le(p + 8, 2) == 0xFFFF || read_le(p + 10, 2) == 0xFFFF ||
                 read_le(p + 12, 4) == 0xFFFFFFFF || read_le(p + 16, 4) == 0xFFFFFFFF;
    std::uint64_t eocd = size - span + at;
    if (zip64 && eocd >= 20) {
      std::array<std::uint8_t, 20> locator{};
      if (pread_all(file.native_handle(), locator.data(), locator.size(), eocd - 20) &&
          read_le(locator.data(), 4) == 0x07064b50) {
        std::array<std::uint8_t, 56> record{};
        std::uint64_t at64 = read_le(locator.data() + 8, 8);
        if (pread_all(file.native_handle(), record.data(), record.size(), at64) &&
            read_le(record.data(), 4) == 0x06064b50) {
          count = std::max(read_le(record.data() + 24, 8), read_le(record.data() + 32, 8));
        }
      }
    }
    return count;
  }
  return std::nullopt;
}

Result<ZipArchive> ZipArchive::open(OpenFile file, std::uint64_t max_entries) {
  if (auto claimed = claimed_entry_count(file); claimed && *claimed > max_entries) {
    return fail("it lists " + std::to_string(*claimed) + " entries, more than the " +
                std::to_string(max_entries) + " this will open");
  }
  // The archive needs a descriptor of its own, because file closes its one when this function
  // returns.
  int fd = ::dup(file.native_handle());
  if (fd < 0) return fail(FileError::system(errno).text);
  int error = 0;
  // On success the archive takes over fd and closes it later; on failure fd still belongs to this
  // function.
  zip* archive = zip_fdopen(fd, 0, &error);
  if (archive == nullptr) {
    ::close(fd);
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail(text);
  }
  return ZipArchive(archive);
}

std::uint64_t ZipArchive::entry_count() const {
  auto n = zip_get_num_entries(archive_.get(), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::string> ZipArchive::entry_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

// The first call builds an index of names and later calls reuse it. The method is const but writes
// names_ then, so that first call must not overlap another on the same archive.
std::optional<std::uint64_t> ZipArchive::find(std::string_view name) const {
  if (!names_) {
    names_ = std::make_unique<std::unordered_map<std::string, std::uint64_t>>();
    // Counting down lets the lowest index write last: with equal names at 2 and 5, 5 is stored and
    // then replaced by 2.
    for (std::uint64_t i = entry_count(); i-- > 0;) {
      const char* stored = zip_get_name(archive_.get(), i, ZIP_FL_ENC_RAW);
      if (stored != nullptr) (*names_)[stored] = i;  // the first of equal names wins
    }
  }
  auto it = names_->find(std::string(name));
  if (it == names_->end()) return std::nullopt;
  return it->second;
}

// The budget shrinks only when an entry has been read in full, so one budget passed through
// several calls bounds their total. A missing, encrypted or unsupported entry returns out with its
// default kind.
ArchiveEntry read_archive_entry(const ZipArchive& archive, std::string_view name,
                                std::uint64_t& budget) {
  ArchiveEntry out;
  zip* za = archive.handle();
  auto found = archive.find(name);
  if (!found) return out;
  zip_uint64_t at = *found;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, at, ZIP_FL_ENC_RAW, &st) != 0) return out;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return out;
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0)) {
    return out;
  }
  // Refuses on the stated size before unpacking. That size is just a claim, so the loop below
  // counts the real bytes as well.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > budget) {
    out.kind = ArchiveEntry::Kind::OVER_BUDGET;
    out.size = st.size;
    return out;
  }
  zip_file* entry = zip_fopen_index(za, at, 0);
  if (entry == nullptr) return out;
  std::unique_ptr<zip_file, decltype(&zip_fclose)> guard(entry, &zip_fclose);
  std::string bytes;
  if (st.valid & ZIP_STAT_SIZE) bytes.reserve(static_cast<std::size_t>(st.size));
  std::array<char, 65536> buffer{};
  // Asking for one byte more than the budget tells an entry that just fits from one that goes on.
  // With a budget of 10, a 10-byte entry is accepted, while a longer one stops at 11 and reports
  // size 11, whatever its full length. At UINT64_MAX the addition would wrap to 0.
  const std::uint64_t allowed = budget == UINT64_MAX ? budget : budget + 1;
  std::uint64_t read_total = 0;
  while (read_total < allowed) {
    std::uint64_t want = std::min<std::uint64_t>(buffer.size(), allowed - read_total);
    zip_int64_t n = zip_fread(entry, buffer.data(), want);
    if (n < 0) return out;
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    read_total += static_cast<std::uint64_t>(n);
  }
  if (read_total > budget) {
    out.kind = ArchiveEntry::Kind::OVER_BUDGET;
    out.size = read_total;
    return out;
  }
  budget -= read_total;
  out.kind = ArchiveEntry::Kind::BYTES;
  out.bytes = std::move(bytes);
  return out;
}

// The archive has to stay open for as long as the reader is used, since libzip reads the entry
// through it.
Result<CappedEntryReader> CappedEntryReader::open(const ZipArchive& archive, std::uint64_t index,
                                                  std::uint64_t limit) {
  zip_file* entry = zip_fopen_index(archive.handle(), index, 0);
  if (entry == nullptr) return fail(std::string(zip_strerror(archive.handle())));
  return CappedEntryReader(entry, limit);
}

// Has no entry behind it: bytes are handed in through feed(), and read() yields 0 bytes.
CappedEntryReader CappedEntryReader::watch_only() { return CappedEntryReader(nullptr, UINT64_MAX); }

bool CappedEntryReader::feed(std::span<const std::uint8_t> bytes) {
  bool passed = false;
  // watch stands first so that it sees every byte; with the operands swapped, the first hit would
  // stop the tracking.
  for (auto b : bytes) passed = watch(b) || passed;
  if (passed) failed_ = true;
  return !failed_;
}

// Using up the limit looks like the end of the entry, not an error. Passing the event cap is
// lasting: failed_ stays set and each later read fails.
Result<std::size_t> CappedEntryReader::read(std::span<std::uint8_t> buffer) {
  if (failed_) return fail("an XML event past the cap");
  if (remaining_ == 0 || !entry_) return std::size_t{0};
  std::uint64_t want = std::min<std::uint64_t>(remaining_, buffer.size());
  zip_int64_t n = zip_fread(entry_.get(), buffer.data(), want);
  if (n < 0) return fail(std::string(zip_file_strerror(entry_.get())));
  auto got = static_cast<std::size_t>(n);
  remaining_ -= got;
  total_ += got;
  if (!feed(std::span<const std::uint8_t>(buffer.data(), got))) {
    return fail("an XML event past the cap");
  }
  return got;
}

bool CappedEntryReader::end_event() {
  state_ = State::TEXT;
  bool passed = event_length_ > XML_ENTRY_CAP;
  event_length_ = 0;
  return passed;
}

// Returns true when an event is longer than the cap. The length includes the delimiters, so "<a>"
// counts 3.
bool CappedEntryReader::watch(std::uint8_t b) {
  event_length_ += 1;
  bool ended = false;
  static constexpr std::string_view kComment = "--";
  static constexpr std::string_view kCdata = "[CDATA[";
  switch (state_) {
    case State::TEXT:
      // This byte is already counted but belongs to the tag, hence the minus one above the cap
      // test and the restart at 1. The early return must update last_ itself, as it skips the end
      // of the function.
      if (b == '<') {
        // The text before the tag was an event of its own.
        bool passed = event_length_ - 1 > XML_ENTRY_CAP;
        state_ = State::TAG_OPEN;
        event_length_ = 1;
        if (passed) {
          last_[0] = last_[1];
          last_[1] = b;
          return true;
        }
      }
      break;
    case State::TAG_OPEN:
      if (b == '!') {
        state_ = State::BANG;
        bang_prefix_.clear();
        bang_count_ = 0;
        in_quote_ = false;
      } else if (b == '"' || b == '\'') {
        state_ = State::IN_TAG;
        in_quote_ = true;
        quote_ = b;
      } else if (b == '>') {
        ended = true;
      } else if (b == '?') {
        state_ = State::INSTRUCTION;
      } else {
        state_ = State::IN_TAG;
        in_quote_ = false;
      }
      break;
    case State::IN_TAG:
      if (in_quote_) {
        if (b == quote_) in_quote_ = false;
      } else if (b == '"' || b == '\'') {
        in_quote_ = true;
        quote_ = b;
      } else if (b == '>') {
        ended = true;
      }
      break;
    // Collects bytes after "<!" until they spell "--" or "[CDATA[" or can no longer do so. In
    // "<!DOCTYPE" the D already rules out both, which makes it a declaration.
    case State::BANG: {
      bang_prefix_.push_back(static_cast<char>(b));
      bang_count_ += 1;
      std::string_view prefix = bang_prefix_;
      if (prefix == kComment) {
        state_ = State::COMMENT;
      } else if (prefix == kCdata) {
        state_ = State::CDATA;
      } else if (kComment.starts_with(prefix) || kCdata.starts_with(prefix)) {
        // still undecided
      } else if (b == '>') {
        ended = true;
      } else {
        state_ = State::DECLARATION;
        bang_count_ = b == '<' ? 1 : 0;
      }
      break;
    }
    case State::COMMENT:
      if (b == '>' && last_[0] == '-' && last_[1] == '-') ended = true;
      break;
    case State::CDATA:
      if (b == '>' && last_[0] == ']' && last_[1] == ']') ended = true;
      break;
    case State::INSTRUCTION:
      if (b == '>' && last_[1] == '?') ended = true;
      break;
    case State::DECLARATION:
      // Counts nested brackets, so in "<!DOCTYPE a [<!ELEMENT b ANY>]>" the first > closes the
      // inner declaration and the last one ends the event.
      if (b == '<') {
        bang_count_ += 1;
      } else if (b == '>') {
        if (bang_count_ == 0) {
          ended = true;
        } else {
          bang_count_ -= 1;
        }
      }
      break;
  }
  // Updated after the switch, so the closing tests above see the two bytes before b.
  last_[0] = last_[1];
  last_[1] = b;
  if (ended) return end_event();
  // Tested on unfinished events too, so one that never closes is caught as soon as it passes the
  // cap.
  return event_length_ > XML_ENTRY_CAP;
}

// The returned source holds a reference, so reader must outlive it and must not be moved
// meanwhile.
XmlReader::Source xml_source(CappedEntryReader& reader) {
  return [&reader](std::span<std::uint8_t> out) { return reader.read(out); };
}

}  // namespace kestrabel::ingest
