#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/text/xml_events.hpp"

struct zip;
struct zip_file;

namespace kestrabel::ingest {

// No archive with more entries than this is opened: the count is read from
// the end-of-central-directory record before the archive library builds its
// directory, so a forged count cannot make it allocate.
inline constexpr std::uint64_t MAX_ARCHIVE_ENTRIES = 50000;

// One XML event (a tag, a comment, a run of text) may hold at most this many
// bytes of an archive member.
inline constexpr std::uint64_t XML_ENTRY_CAP = 8388608;

class ZipArchive {
 public:
  // Takes the open file; the error is a sentence fragment for
  // "this does not look like a ... inside: {}".
  static Result<ZipArchive> open(OpenFile file, std::uint64_t max_entries = MAX_ARCHIVE_ENTRIES);

  std::uint64_t entry_count() const;
  // The entry's name as stored (raw bytes).
  std::optional<std::string> entry_name(std::uint64_t index) const;
  // The first entry whose stored name is exactly `name`, byte for byte.
  std::optional<std::uint64_t> find(std::string_view name) const;
  zip* handle() const { return archive_.get(); }

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  std::unique_ptr<zip, Closer> archive_;
  // Stored names to indices, built on the first lookup.
  mutable std::unique_ptr<std::unordered_map<std::string, std::uint64_t>> names_;
};

// The claimed entry count of a ZIP file from its end-of-central-directory
// record (ZIP64 included); none when no such record is found.
std::optional<std::uint64_t> claimed_entry_count(const OpenFile& file);

struct ArchiveEntry {
  enum class Kind { BYTES, OVER_BUDGET, UNREADABLE };
  Kind kind = Kind::UNREADABLE;
  std::string bytes;       // BYTES
  std::uint64_t size = 0;  // OVER_BUDGET: the declared size or the bytes read
};

// The entry named exactly `name`, read within `budget`, which a successful
// read lowers by the entry's length. The declared size is checked first, so
// an oversized entry costs no decompression; at most budget + 1 bytes are
// ever inflated.
ArchiveEntry read_archive_entry(const ZipArchive& archive, std::string_view name,
                                std::uint64_t& budget);

// A reader over one member that hands out at most `limit` bytes and fails
// for good once a single XML event passes XML_ENTRY_CAP.
class CappedEntryReader {
 public:
  static Result<CappedEntryReader> open(const ZipArchive& archive, std::uint64_t index,
                                        std::uint64_t limit);

  // Bytes placed at the start of the buffer; 0 at the member's end.
  Result<std::size_t> read(std::span<std::uint8_t> buffer);
  std::uint64_t total() const { return total_; }
  bool failed() const { return failed_; }

 private:
  enum class State { TEXT, TAG_OPEN, IN_TAG, BANG, COMMENT, CDATA, INSTRUCTION, DECLARATION };
  struct Closer {
    void operator()(zip_file* file) const;
  };
  CappedEntryReader(zip_file* entry, std::uint64_t limit)
      : entry_(entry), limit_(limit), remaining_(limit) {}
  bool watch(std::uint8_t b);  // true when the current event passed the cap
  bool end_event();

  std::unique_ptr<zip_file, Closer> entry_;
  std::uint64_t limit_;
  std::uint64_t remaining_;
  std::uint64_t total_ = 0;
  State state_ = State::TEXT;
  bool in_quote_ = false;
  std::uint8_t quote_ = 0;
  std::string bang_prefix_;
  std::uint64_t bang_count_ = 0;
  std::uint64_t event_length_ = 0;
  std::uint8_t last_[2] = {0, 0};
  bool failed_ = false;


 public:
  // The markup watch alone, for callers that already hold the bytes.
  static CappedEntryReader watch_only();
  bool feed(std::span<const std::uint8_t> bytes);  // false once an event passed the cap
};

// The reader as the byte source of an XML event reader (the reader must
// outlive it). Owners tell a cut-off event by failed(), not by the message.
XmlReader::Source xml_source(CappedEntryReader& reader);

}  // namespace kestrabel::ingest
