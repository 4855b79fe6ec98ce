// The compound document file around an old-style workbook, parsed for
// hostile input: read forward only, every table bounded by the file's size
// and every chain walk bounded in steps.

#include <algorithm>
#include <array>

#include "kestrabel/ingest/sheets/biff.hpp"
#include "sheets/biff_text.hpp"
#include "kestrabel/foundation/byte_order.hpp"

namespace kestrabel::ingest {

namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
using Code = CompoundProblem::Code;


// A sector, or the problem loading it.
struct Loaded {
  std::optional<Code> problem;
  // Points into the storage of the loader that returned it. A later SectorCache::load may resize
  // that storage, so use the bytes before loading again.
  std::span<const std::uint8_t> bytes;
};

// The file after its header sector, read forward on demand and kept.
class SectorCache {
 public:
  SectorCache(OpenFile& file, std::uint64_t sector_size, std::uint64_t bound)
      : file_(file), size_(sector_size), bound_(bound) {}

  std::uint64_t bound() const { return bound_; }

  // Sector 0 starts right after the header sector. With 512-byte sectors, sector 3 needs 2048
  // bytes held and spans 1536 to 2048; whatever lies before it is read and kept too, which lets
  // chains jump backwards although the file is only read forward.
  Loaded load(std::uint64_t i) {
    // Checked before any reading, so a wild sector number cannot make the cache read the whole
    // file.
    if (i > bound_) return {Code::NOT_COMPOUND, {}};
    const std::uint64_t want = (i + 1) * size_;
    while (bytes_.size() < want && !at_end_) {
      std::size_t old = bytes_.size();
      // Growing by at most 1 MiB per read keeps the buffer close to what the file has really
      // delivered.
      std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(want - old, 1 << 20));
      bytes_.resize(old + more);
      auto n = file_.read_full(std::span<std::uint8_t>(bytes_.data() + old, more));
      std::size_t got = n ? *n : 0;  // a read error is the end of the file
      bytes_.resize(old + got);
      // A short read is final: later calls serve only what is already held.
      if (got < more) at_end_ = true;
    }
    const std::uint64_t begin = i * size_;
    // A sector starting exactly at the end of the data is not a problem but an empty span, and one
    // cut off by the end comes back short. Callers that need whole words check the length
    // themselves.
    if (begin > bytes_.size()) return {Code::MALFORMED, {}};
    const std::uint64_t end = std::min<std::uint64_t>(want, bytes_.size());
    return {std::nullopt, std::span<const std::uint8_t>(bytes_.data() + begin, end - begin)};
  }

 private:
  OpenFile& file_;
  std::uint64_t size_;
  std::uint64_t bound_;
  std::vector<std::uint8_t> bytes_;
  bool at_end_ = false;
};

// The mini stream: 64-byte sectors over bytes already held.
class MiniSectors {
 public:
  // Offers the same bound() and load() as SectorCache, so walk_chain can run over either. It only
  // refers to the vector, which must outlive it.
  MiniSectors(const std::vector<std::uint8_t>& bytes, std::uint64_t bound) : bytes_(bytes), bound_(bound) {}
  std::uint64_t bound() const { return bound_; }
  Loaded load(std::uint64_t i) {
    if (i > bound_) return {Code::NOT_COMPOUND, {}};
    const std::uint64_t begin = i * 64;
    if (begin > bytes_.size()) return {Code::MALFORMED, {}};
    const std::uint64_t end = std::min<std::uint64_t>(begin + 64, bytes_.size());
    return {std::nullopt, std::span<const std::uint8_t>(bytes_.data() + begin, end - begin)};
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::uint64_t bound_;
};

struct Chain {
  std::optional<Code> problem;
  std::vector<std::uint8_t> bytes;
};

// Follows table from sector to sector, joining their bytes until the end mark or until limit bytes
// are gathered. With 512-byte sectors and a limit of 1000 it takes 512, then 488, and stops. A
// chain that ends early returns fewer bytes without a problem.
template <class Sectors>
Chain walk_chain(std::uint32_t start, const std::vector<std::uint32_t>& table, Sectors& sectors,
                 std::uint64_t limit) {
  Chain out;
  std::uint64_t steps = 0;
  std::uint32_t sector = start;
  while (sector != kEndOfChain) {
    steps += 1;
    // A table whose entries form a loop would never reach the end mark; with a bound of 10, step
    // 25 gives up.
    if (steps > 2 * sectors.bound() + 4) {
      out.problem = Code::TOO_LARGE;
      return out;
    }
    Loaded loaded = sectors.load(sector);
    if (loaded.problem) {
      out.problem = loaded.problem;
      return out;
    }
    // Cannot wrap below zero, because the loop is left as soon as limit is reached.
    std::uint64_t room = limit - out.bytes.size();
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, loaded.bytes.size()));
    auto piece = loaded.bytes.first(take);
    out.bytes.insert(out.bytes.end(), piece.begin(), piece.end());
    // Leaving before the table lookup means the last needed sector requires no table entry.
    if (out.bytes.size() >= limit) break;
    if (sector >= table.size()) {
      out.problem = Code::MALFORMED;
      return out;
    }
    sector = table[sector];
  }
  return out;
}

// One to three bytes left over at the end are dropped, so callers that must not lose them test the
// length first.
void append_u32s(std::vector<std::uint32_t>& out, std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) out.push_back(le32(bytes, at));
}

}  // namespace

// The steps build on each other: the header locates the allocation table, that table leads to the
// directory, and the first directory entry leads to the mini stream, which must be loaded before a
// small workbook stream can be read.
std::variant<CompoundProblem, std::vector<std::uint8_t>> compound_workbook_stream(OpenFile file,
                                                                                 std::uint64_t size) {
  auto problem = [](Code code) { return CompoundProblem{code}; };
  std::vector<std::uint8_t> header(512);
  auto n = file.read_full(header);
  if (!n || *n < 512) return problem(Code::NOT_COMPOUND);
  static constexpr std::array<std::uint8_t, 8> kSignature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (!std::equal(kSignature.begin(), kSignature.end(), header.begin())) return problem(Code::NOT_COMPOUND);
  std::uint64_t sector_size = 0;
  const std::uint16_t shift = le16(header, 30);
  if (shift == 9) {
    sector_size = 512;
  } else if (shift == 12) {
    // With 4096-byte sectors the header fills a whole sector. The 512 bytes already read plus
    // these 3584 bring the file to where the cache expects sector 0.
    std::vector<std::uint8_t> rest(3584);
    auto m = file.read_full(rest);
    if (!m || *m < rest.size()) return problem(Code::NOT_COMPOUND);
    sector_size = 4096;
  } else {
    return problem(Code::NOT_COMPOUND);
  }
  // A shift of 6 means mini sectors of 64 bytes, the size MiniSectors is fixed to.
  if (le16(header, 32) != 6) return problem(Code::NOT_COMPOUND);
  if (le32(header, 44) > 0x1000000) return problem(Code::TOO_LARGE);
  // This 32-bit value straddles the first mini FAT sector and the number
  // of mini FAT sectors; both are otherwise read at their own offsets.
  if (le32(header, 62) > 0x10000000) return problem(Code::TOO_LARGE);
  const std::uint64_t sectors_in_file = size / sector_size;
  SectorCache cache(file, sector_size, sectors_in_file);

  // The sector allocation table through the DIFAT.
  std::vector<std::uint32_t> fat_sectors;
  // The 109 slots fill the header exactly: 76 + 4 * 109 = 512.
  for (std::size_t k = 0; k < 109; ++k) fat_sectors.push_back(le32(header, 76 + 4 * k));
  std::uint32_t next = le32(header, 68);
  std::uint64_t steps = 0;
  while (next < 0xFFFFFFFA) {
    steps += 1;
    if (steps > 2 * sectors_in_file + 4) return problem(Code::TOO_LARGE);
    Loaded loaded = cache.load(next);
    if (loaded.problem) return problem(*loaded.problem);
    if (!loaded.bytes.empty() && loaded.bytes.size() % 4 != 0) return problem(Code::MALFORMED);
    append_u32s(fat_sectors, loaded.bytes);
    if (fat_sectors.empty()) return problem(Code::MALFORMED);
    // The last word of a DIFAT sector is the number of the next one, not a table sector. Of the
    // 128 words in a 512-byte sector, 127 stay in the list.
    next = fat_sectors.back();
    fat_sectors.pop_back();
  }
  // Slots holding special marks name no sector, and loading them would fail.
  std::erase_if(fat_sectors, [](std::uint32_t s) { return s >= 0xFFFFFFFC; });
  if (fat_sectors.size() > sectors_in_file + 1) return problem(Code::TOO_LARGE);
  std::vector<std::uint32_t> fat;
  // Order matters: the words are joined so that the entry at index n belongs to sector n.
  for (std::uint32_t s : fat_sectors) {
    Loaded loaded = cache.load(s);
    if (loaded.problem) return problem(*loaded.problem);
    if (loaded.bytes.size() % 4 != 0) return problem(Code::MALFORMED);
    append_u32s(fat, loaded.bytes);
  }

  // The directory, read as a flat list.
  Chain directory = walk_chain(le32(header, 48), fat, cache, UINT64_MAX);
  if (directory.problem) return problem(*directory.problem);
  struct Entry {
    std::string name;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };
  std::vector<Entry> entries;
  // The size's upper half, at offset 124, is read only with 4096-byte sectors, so a final entry
  // cut to 124 bytes still suffices with 512-byte ones.
  const std::size_t shortest = sector_size == 512 ? 124 : 128;
  for (std::size_t at = 0; at < directory.bytes.size(); at += 128) {
    std::span<const std::uint8_t> entry(directory.bytes.data() + at,
                                        std::min<std::size_t>(128, directory.bytes.size() - at));
    if (entry.size() < shortest) return problem(Code::MALFORMED);
    Entry e;
    e.name = decode_marked_text(entry.first(64), "UTF-16LE");
    // The name field has a fixed 64 bytes; cutting at the first NUL removes the padding, which
    // would defeat the comparison with the workbook names.
    if (auto nul = e.name.find('\0'); nul != std::string::npos) e.name.resize(nul);
    e.start = le32(entry, 116);
    e.size = le32(entry, 120);
    if (sector_size == 4096) e.size += static_cast<std::uint64_t>(le32(entry, 124)) << 32;
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return problem(Code::NOT_COMPOUND);
  // The first entry is the root, whose start and size describe the mini stream.
  if (le16(header, 26) != 3 && entries.front().start == kEndOfChain) return problem(Code::NOT_COMPOUND);

  // The mini stream and its table.
  std::vector<std::uint8_t> mini_stream;
  std::vector<std::uint32_t> mini_fat;
  // When the header counts no mini table sectors, both vectors stay empty, and a non-empty stream
  // below 4096 bytes then fails in walk_chain.
  if (const std::uint32_t mini_sectors = le32(header, 64); mini_sectors != 0) {
    Chain stream = walk_chain(entries.front().start, fat, cache, entries.front().size);
    if (stream.problem) return problem(*stream.problem);
    mini_stream = std::move(stream.bytes);
    Chain table = walk_chain(le32(header, 60), fat, cache, sector_size * mini_sectors);
    if (table.problem) return problem(*table.problem);
    if (table.bytes.size() % 4 != 0) return problem(Code::MALFORMED);
    append_u32s(mini_fat, table.bytes);
  }
  MiniSectors mini(mini_stream, 8 * sectors_in_file);

  // The order is a preference: a "Workbook" stream wins over a "Book" stream wherever they stand
  // in the directory. Case must match exactly.
  for (std::string_view name : {"Workbook", "Book", "WORKBOOK", "BOOK"}) {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
    if (found == entries.end()) continue;
    // The size decides where a stream lives: 4095 bytes are looked up in the mini stream, 4096 in
    // ordinary sectors.
    Chain stream = found->size < 4096 ? walk_chain(found->start, mini_fat, mini, found->size)
                                      : walk_chain(found->start, fat, cache, found->size);
    // Here the code means that the chain named a sector beyond the bound. That rules out only this
    // stream, so the next name is tried; other problems end the search.
    if (stream.problem == Code::NOT_COMPOUND) continue;
    if (stream.problem) return problem(*stream.problem);
    return std::move(stream.bytes);
  }
  return problem(Code::NO_WORKBOOK);
}

// Only TOO_LARGE becomes a refusal; every other problem, including a missing workbook stream, is
// reported as nothing found.
SurveyOutcome read_biff_workbook(OpenFile file, std::uint64_t size, SurveyBudget budget) {
  auto stream = compound_workbook_stream(std::move(file), size);
  if (auto* problem = std::get_if<CompoundProblem>(&stream)) {
    if (problem->code == Code::TOO_LARGE) return SurveyRefusal{SurveyRefusalKind::LOOPS, std::nullopt};
    return SurveyNothing{};
  }
  const auto& bytes = std::get<std::vector<std::uint8_t>>(stream);
  // Replaces the caller's limit with one scaled to the stream: 10000 bytes allow 6024 records.
  budget.records_limit = bytes.size() / 2 + 1024;
  return biff_records(bytes, budget);
}

}  // namespace kestrabel::ingest
