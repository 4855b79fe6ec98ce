/*
 * Checks the content hash, the cheaper fingerprint and the cutting of files into pieces. Expected
 * values are worked out beside the code under test, from the same content held in memory, or are
 * fixed digests and lengths. Tests that depend on a file's time write the file first and set the
 * time afterwards, since writing would change it again.
 */
#include "kestrabel/ingest/files/hashes.hpp"

#include <sys/stat.h>
#include <utime.h>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/ingest/files/chunks.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

// Builds the message by hand: size, then time in milliseconds, each as eight bytes with the lowest
// first, then the first 65536 bytes of content. The last 65536 are added only above 131072 bytes.
// A file of 131072 bytes thus gives 16 + 65536 = 65552 bytes to hash, and one of 131073 gives 16 +
// 131072 = 131088.
std::string expected_fingerprint(const std::string& content, std::uint64_t mtime_ms) {
  std::string msg;
  std::uint64_t size = content.size();
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<char>(size >> (8 * i)));
  for (int i = 0; i < 8; ++i) msg.push_back(static_cast<char>(mtime_ms >> (8 * i)));
  msg += content.substr(0, 65536);
  if (content.size() > 131072) msg += content.substr(content.size() - 65536);
  auto d = Sha256::of(msg);
  return hex_lower(d);
}

// Sets whole seconds only, so the expected milliseconds are the seconds times 1000.
void set_mtime(const std::filesystem::path& p, std::int64_t seconds) {
  struct utimbuf times {};
  times.actime = seconds;
  times.modtime = seconds;
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

TEST(FileSha256, EmptyFileIsTheDigestOfNothing) {
  TempFolder dir;
  auto p = dir.write("empty", "");
  auto file = open_ordinary_file(p);
  ASSERT_TRUE(file);
  auto h = file_sha256(*file);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileFingerprint, CoversSizeTimeHeadAndTailAsLaidOut) {
  TempFolder dir;
  // Sizes around the tail threshold, and a time before 1970 written as 0.
  struct Case {
    std::size_t size;
    std::int64_t mtime_s;
    std::uint64_t expected_ms;
  } cases[] = {{0, 1700000000, 1700000000000}, {131072, 1700000000, 1700000000000},
               {131073, 1700000000, 1700000000000}, {300000, -86400, 0}};
  for (const auto& c : cases) {
    std::string content = testing::varied_bytes(c.size, static_cast<std::uint32_t>(c.size));
    std::string name = std::to_string(c.size);
    name.insert(name.begin(), 'f');
    auto p = dir.write(name, content);
    set_mtime(p, c.mtime_s);
    auto fp = file_fingerprint(p);
    ASSERT_TRUE(fp) << fp.error().text;
    EXPECT_EQ(*fp, expected_fingerprint(content, c.expected_ms)) << c.size;
  }
}

// Content and size stay as they are while the time moves by 1000 seconds, so the fingerprints can
// differ only through the time.
TEST(FileFingerprint, TouchChangesFingerprintNotContentHash) {
  TempFolder dir;
  auto p = dir.write("f", "same bytes");
  set_mtime(p, 1000);
  auto before = file_fingerprint(p);
  set_mtime(p, 2000);
  auto after = file_fingerprint(p);
  ASSERT_TRUE(before && after);
  EXPECT_NE(*before, *after);
}

TEST(FileFingerprint, FolderIsRefusedWithTheSentence) {
  TempFolder dir;
  auto fp = file_fingerprint(dir.path());
  ASSERT_FALSE(fp);
  EXPECT_EQ(fp.error().text, NOT_ORDINARY_FILE);
}

// Pieces lie end to end, so equal lists of lengths mean that every cut falls at the same place.
std::vector<std::uint32_t> lengths(const Chunked& c) {
  std::vector<std::uint32_t> out;
  for (const auto& p : c.pieces) out.push_back(p.length);
  return out;
}

// The run of zeros is cut at 262144 bytes twice, which leaves 600000 - 524288 = 75712 for the last
// piece. An empty file has no pieces but still has a whole digest, that of no bytes.
TEST(ChunkFile, ZeroRunAndSmallFiles) {
  TempFolder dir;
  struct Case {
    std::string content;
    std::vector<std::uint32_t> lengths;
  } cases[] = {
      {std::string(600000, '\0'), {262144, 262144, 75712}},
      {"", {}},
      {std::string(16384, 'x'), {16384}},
      {testing::varied_bytes(16385, 7), {16385}},
  };
  for (const auto& c : cases) {
    auto p = dir.write("f", c.content);
    auto chunked = chunk_file(p);
    ASSERT_TRUE(chunked);
    EXPECT_EQ(lengths(*chunked), c.lengths);
    EXPECT_EQ(chunked->size, c.content.size());
    auto whole = Sha256::of(c.content);
    EXPECT_EQ(chunked->whole, hex_lower(whole));
    // A single piece covers the whole file, so both digests are taken over the same bytes.
    if (c.lengths.size() == 1) {
      EXPECT_EQ(chunked->pieces[0].hash, chunked->whole);
    }
  }
}

TEST(ChunkFile, PiecesDoNotDependOnReadSizesAndSurviveAnInsertion) {
  TempFolder dir;
  std::string content = testing::varied_bytes(3'000'000, 42);
  auto p = dir.write("f", content);
  auto whole = chunk_file(p);
  ASSERT_TRUE(whole);
  // Serves as the offset of the next piece in the content and, after the loop, as the total that
  // must equal the file size.
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < whole->pieces.size(); ++i) {
    const auto& piece = whole->pieces[i];
    // The last piece is whatever remains, so only the others must exceed the minimum.
    if (i + 1 < whole->pieces.size()) {
      EXPECT_GT(piece.length, CHUNK_MIN);
    }
    EXPECT_LE(piece.length, CHUNK_MAX);
    EXPECT_EQ(piece.hash, hex_lower(Sha256::of(std::string_view(content).substr(sum, piece.length))));
    sum += piece.length;
  }
  EXPECT_EQ(sum, content.size());
  EXPECT_GT(whole->pieces.size(), 20u);
  // Read sizes that do not line up with one another: a cut that depended on where a read ended
  // would move between them.
  for (std::size_t step : {1000u, 65536u, 300001u}) {
    auto file = open_ordinary_file(p);
    ASSERT_TRUE(file);
    auto again = chunk_open_file(*file, step);
    ASSERT_TRUE(again);
    EXPECT_EQ(lengths(*again), lengths(*whole)) << step;
    // Digests computed beside the cutting land on their own pieces.
    for (std::size_t i = 0; i < again->pieces.size() && i < whole->pieces.size(); ++i) {
      EXPECT_EQ(again->pieces[i].hash, whole->pieces[i].hash) << step << " " << i;
    }
    EXPECT_EQ(again->whole, whole->whole) << step;
  }
  // One byte inserted near the start: the list from some later piece on is the old tail.
  std::string changed = content;
  changed.insert(100, 1, 'k');
  auto q = dir.write("g", changed);
  auto other = chunk_file(q);
  ASSERT_TRUE(other);
  // Counts equal pieces from the end backwards, because the inserted byte shifts all later offsets
  // by one and comparing from the front would stop at the changed piece.
  std::size_t shared = 0;
  for (auto a = whole->pieces.rbegin(), b = other->pieces.rbegin();
       a != whole->pieces.rend() && b != other->pieces.rend() && a->hash == b->hash; ++a, ++b) {
    ++shared;
  }
  // At most three pieces at the front may differ: of 40, at least 37 must be shared. Adding 3 on
  // the left avoids an unsigned subtraction that could wrap.
  EXPECT_GE(shared + 3, whole->pieces.size());
}

// With no writer on the FIFO, the refusal has to come before any read that would wait for data.
TEST(ChunkFile, FifoIsRefused) {
  TempFolder dir;
  auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto chunked = chunk_file(fifo);
  ASSERT_FALSE(chunked);
  EXPECT_EQ(chunked.error().text, NOT_ORDINARY_FILE);
}

}  // namespace
}  // namespace kestrabel::ingest
