/*
 * Runs the folder scan, the survey and their helpers on real trees in temporary folders and
 * compares what comes back with literal expectations. ScanFixture builds a fresh tree for each of
 * its tests, so counts and record positions depend on that tree plus what the test adds. The tests
 * of open_scanned_file hand it facts and a resolved root, and expect one refusal for a swapped
 * file and another for a folder that leads outside. Audio facts are checked on a WAV built byte by
 * byte, and on FLAC and MP3 files drawn from ffmpeg.
 */
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/audio/audio_facts.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/ingest/files/hashes.hpp"
#include "kestrabel/ingest/survey.hpp"
#include "kestrabel/testing/needs.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

// A tree with nested files, hidden names, links in and out, and a pipe.
class ScanFixture : public ::testing::Test {
 protected:
  // A scan of this tree gives five records, two skips and three hidden entries; an entry added
  // here shifts the counts and indexes in the tests below.
  void SetUp() override {
    auto d = dir.path();
    dir.write("tree/a/z.txt", "zzz");
    dir.write("tree/a.txt", "aaa");
    dir.write("tree/.hidden", "h");
    dir.write("tree/Thumbs.db", "t");
    dir.write("tree/thumbs.db", "lower case is scanned");
    dir.write("tree/sub/.git/config", "c");
    dir.write("tree/my_song-final.mp3", "ID3");
    dir.write("outside.txt", "out");
    std::filesystem::create_symlink(d / "tree/a.txt", d / "tree/link_in");
    std::filesystem::create_symlink(d / "outside.txt", d / "tree/link_out");
    std::filesystem::create_symlink(d / "tree/a", d / "tree/link_dir");
    ASSERT_EQ(::mkfifo((d / "tree/pipe").c_str(), 0600), 0);
  }
  TempFolder dir;
};

TEST_F(ScanFixture, RecordsSkipsAndHiddenCounts) {
  auto tree = dir.path() / "tree";
  auto outcome = scan_folder(tree, ScanOptions{});
  ASSERT_TRUE(outcome);
  std::vector<std::string> paths;
  for (const auto& r : outcome->records) paths.push_back(r.relative_path.string());
  // Paths compare by component: "a" sorts before "a.txt", though as plain strings "a.txt" would
  // come first, "." (0x2e) being below "/" (0x2f). link_in is recorded under its own name, and
  // link_dir gives neither a record nor a skip.
  EXPECT_EQ(paths, (std::vector<std::string>{"a/z.txt", "a.txt", "link_in", "my_song-final.mp3",
                                             "thumbs.db"}));
  ASSERT_EQ(outcome->skipped.size(), 2u);
  EXPECT_EQ(outcome->skipped[0].path, tree / "link_out");
  EXPECT_EQ(outcome->skipped[0].reason, LINK_OUTSIDE);
  EXPECT_EQ(outcome->skipped[1].path, tree / "pipe");
  EXPECT_EQ(outcome->skipped[1].reason, NOT_ORDINARY_FILE);
  EXPECT_EQ(outcome->hidden, 3u);  // .hidden, Thumbs.db, .git
  const auto& song = outcome->records[3];
  EXPECT_EQ(song.title, "My song final");
  EXPECT_EQ(song.kind, MediaKind::Audio);
  EXPECT_EQ(song.size, 3u);
  EXPECT_EQ(song.fingerprint.size(), 64u);
  EXPECT_FALSE(song.checksum);
}

TEST_F(ScanFixture, NonRecursiveChecksumsAndSingleFile) {
  auto tree = dir.path() / "tree";
  // Recursion is off and checksums are on. Without a descent into sub its .git goes unseen, which
  // takes hidden from 3 to 2.
  auto outcome = scan_folder(tree, ScanOptions{2147483648, false, true});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->records.size(), 4u);  // a/z.txt is not reached
  EXPECT_EQ(outcome->records[0].checksum, hex_lower(Sha256::of(std::string_view("aaa"))));
  EXPECT_EQ(outcome->hidden, 2u);

  auto was = std::filesystem::current_path();
  std::filesystem::current_path(tree);
  auto bare = scan_folder("a.txt", ScanOptions{});
  // Restored before the assertions, since a failed ASSERT leaves the test at once and later tests
  // would then run in a folder that is removed.
  std::filesystem::current_path(was);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->records.at(0).relative_path, "a.txt");

  // A file named directly is recorded even with a leading dot, does not count as hidden, and has
  // its bare name as relative path.
  auto one = scan_folder(tree / ".hidden", ScanOptions{});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->records.size(), 1u);
  EXPECT_EQ(one->records[0].relative_path, ".hidden");
  EXPECT_EQ(one->records[0].title, "Hidden");
  EXPECT_EQ(one->hidden, 0u);
}

// A listing long enough to be shared among threads gives what one reading
// each file in turn gives: every entry once, in path order, each with the
// fingerprint of the file; small text files keep their bytes while the
// budget lasts.
TEST_F(ScanFixture, LongListingsMatchFileByFileAndKeepSmallTexts) {
  auto tree = dir.path() / "tree";
  for (int i = 0; i < 150; ++i) dir.write("tree/many/n-" + std::to_string(i) + ".txt", "note " + std::to_string(i));
  dir.write("tree/many/a.b", "dot");
  dir.write("tree/many/a/b.txt", "below");
  // One byte below the span is the largest text that may be kept; span.txt, one byte longer, and
  // large.txt must come back without text.
  dir.write("tree/many/whole.txt", std::string(FINGERPRINT_SPAN - 1, 'w'));
  dir.write("tree/many/span.txt", std::string(FINGERPRINT_SPAN, 's'));
  dir.write("tree/many/large.txt", std::string(3 * FINGERPRINT_SPAN, 'l'));
  dir.write("tree/many/picture.png", "not a picture");
  ASSERT_EQ(::mkfifo((tree / "many/pipe").c_str(), 0600), 0);

  // The notes alone hold 10 x 6 + 90 x 7 + 50 x 8 = 1090 bytes, so 100 runs out part way, while
  // 2^20 has to hold every keepable text.
  for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{1} << 20}) {
    SCOPED_TRACE(budget);
    auto outcome = scan_folder(tree, ScanOptions{2147483648, true, false, budget});
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->records.size(), 5u + 150u + 6u);
    EXPECT_TRUE(std::is_sorted(outcome->records.begin(), outcome->records.end(),
                               [](const ScanRecord& a, const ScanRecord& b) { return path_less(a.path, b.path); }));
    ASSERT_EQ(outcome->skipped.size(), 3u);
    EXPECT_EQ(outcome->skipped[1].path, tree / "many/pipe");
    EXPECT_EQ(outcome->skipped[1].reason, NOT_ORDINARY_FILE);
    EXPECT_EQ(outcome->hidden, 3u);
    std::uint64_t kept = 0;
    for (const auto& record : outcome->records) {
      SCOPED_TRACE(record.path.string());
      EXPECT_EQ(record.fingerprint, file_fingerprint(record.path).value());
      std::string bytes = testing::read_file(record.path);
      bool keepable = record.kind == MediaKind::Text && bytes.size() < FINGERPRINT_SPAN;
      if (record.text) {
        EXPECT_TRUE(keepable);
        EXPECT_EQ(*record.text, bytes);
        kept += bytes.size();
      } else if (keepable && budget == (std::uint64_t{1} << 20)) {
        ADD_FAILURE() << "not kept within the budget";
      }
    }
    EXPECT_LE(kept, budget);
  }
}

TEST(ScanFolder, MissingPathIsNotAFolder) {
  auto outcome = scan_folder("/nonexistent/kestrabel", ScanOptions{});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "/nonexistent/kestrabel is not a folder");
}

TEST(OpenScannedFile, FileReplacedAfterListingIsChanged) {
  TempFolder dir;
  // Both contents are three bytes long, so the size cannot give the swap away.
  auto p = dir.write("f.txt", "one");
  auto listed = path_facts_nofollow(p);
  ASSERT_TRUE(listed);
  std::filesystem::rename(p, dir.path() / "old.txt");  // kept, so its inode stays taken
  dir.write("f.txt", "two");                            // a new file under the old name
  auto root = canonical_path(dir.path());
  auto opened = open_scanned_file(p, *listed, *root);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), CHANGED_WHILE_READING);
}

TEST(OpenScannedFile, FolderAboveNowLeadsOutside) {
  TempFolder dir;
  dir.write("root/sub/f.txt", "x");
  dir.write("elsewhere/f.txt", "y");
  auto p = dir.path() / "root/sub/f.txt";
  auto root = canonical_path(dir.path() / "root");
  std::filesystem::remove_all(dir.path() / "root/sub");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "root/sub");
  // Taken after the swap, so the facts match the file now reached and the refusal has to come from
  // the root.
  auto listed = path_facts_nofollow(p);
  ASSERT_TRUE(listed);
  auto opened = open_scanned_file(p, *listed, *root);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), NO_LONGER_INSIDE);
}

// Paths compare component by component: empty and "." components and a trailing slash drop out, a
// path sorts before those below it, and relative paths come before absolute ones. Components
// compare as unsigned bytes, so "B" (0x42) precedes "a" (0x61), and 0xc3 follows "z" (0x7a), where
// a signed char would put it first.
TEST(PathLess, ComponentOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"/t/a/z.txt", "/t/a.txt", true},
      {"/t/a.txt", "/t/a/z.txt", false},
      {"/t/a", "/t/a/b", true},
      {"/t//a/./b", "/t/a/b", false},
      {"/t/B", "/t/a", true},
      {"/t/a", "/t/a", false},
      {"/t/./a", "/t/a/", false},
      {"a/b", "/a", true},
      {"/a", "a/b", false},
      {"t/\xc3\xa9", "t/z", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// The last extension goes, underscores and hyphens turn into spaces, runs of spaces shrink to one,
// and the first letter is raised, which makes two letters of the sharp s. A leading dot starts no
// extension, and a name with nothing left becomes "Untitled".
TEST(TitleFromName, Examples) {
  struct Case {
    const char* name;
    const char* title;
  } cases[] = {
      {"my_song-final.mp3", "My song final"},
      {"report.2024.final.pdf", "Report.2024.final"},
      {".profile", "Profile"},
      {"___.txt", "Untitled"},
      {"  spaced   out .md", "Spaced out"},
      {"\xC3\x9F" "ig.txt", "SSig"},
      {"noext", "Noext"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_name(c.name), c.title) << c.name;
}

// Item i goes to list i mod n, where n is the hint cut to the number of items but at least 1: 3
// items with a hint of 8 give 3 lists, 0 items still give one.
TEST(DealHashWork, RoundRobinWithinTheHint) {
  EXPECT_EQ(deal_hash_work(10, 4), (std::vector<std::vector<std::size_t>>{{0, 4, 8}, {1, 5, 9}, {2, 6}, {3, 7}}));
  EXPECT_EQ(deal_hash_work(3, 8).size(), 3u);
  EXPECT_EQ(deal_hash_work(0, 8).size(), 1u);
  EXPECT_EQ(deal_hash_work(5, 0).size(), 1u);
}

TEST_F(ScanFixture, SurveyListsAndHashesOnlySharedSizes) {
  auto tree = dir.path() / "tree";
  dir.write("tree/big.txt", "four");
  auto manifest = survey_folder(tree, Instance{"desk", "id-1"}, true);
  EXPECT_EQ(manifest.root, tree.string());
  std::vector<std::string> listed;
  for (const auto& e : manifest.entries) listed.push_back(std::filesystem::path(e.path).filename());
  EXPECT_EQ(listed, (std::vector<std::string>{"z.txt", "a.txt", "big.txt", "link_in",
                                              "my_song-final.mp3", "pipe", "thumbs.db"}));
  // The pipe is listed (a plain entry by its listing) but can never be hashed.
  std::filesystem::remove(tree / "a/z.txt");
  std::filesystem::create_directory(tree / "a/z.txt");  // now a folder
  // Sizes come from the manifest taken before the change, so a/z.txt still stands at 3 bytes but
  // ends without a hash. big.txt has 4 bytes and thumbs.db 21, so neither is asked for.
  auto hashed = hash_entries_of_sizes(manifest, {3}, 4);
  for (const auto& e : hashed.entries) {
    auto name = std::filesystem::path(e.path).filename().string();
    bool expect_hash = name == "a.txt" || name == "link_in" || name == "my_song-final.mp3";
    EXPECT_EQ(e.hash.has_value(), expect_hash) << name;
  }
  EXPECT_EQ(hashed.entries[1].hash, hex_lower(Sha256::of(std::string_view("aaa"))));
  EXPECT_TRUE(survey_folder(dir.path() / "missing", Instance{}, true).entries.empty());
}

}  // namespace
}  // namespace kestrabel::ingest

namespace kestrabel::ingest {
namespace {

// Low byte first, as RIFF wants it: 8000 = 0x1f40 gives 40 1f 00 00 for n = 4. n may be at most 4,
// since shifting by 32 bits or more is undefined.
std::string le_bytes(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// A one-second mono 16-bit WAV at 8 kHz with title, artist and album tags.
std::string tagged_wav() {
  // PCM (1), one channel, 8000 frames a second of 2 bytes each, hence 16000 bytes a second; data
  // below holds 16000 bytes, so the file lasts 1 s.
  std::string fmt = "fmt " + le_bytes(16, 4) + le_bytes(1, 2) + le_bytes(1, 2) + le_bytes(8000, 4) +
                    le_bytes(16000, 4) + le_bytes(2, 2) + le_bytes(16, 2);
  // The text ends in a zero byte and is padded to an even length, which keeps the next chunk on an
  // even offset: "Harbour Song" takes 12 + 1 + 1 = 14 bytes.
  auto tag = [](const std::string& id, const std::string& text) {
    std::string body = text + std::string(1, '\0');
    if (body.size() % 2) body.push_back('\0');
    return id + le_bytes(static_cast<std::uint32_t>(body.size()), 4) + body;
  };
  std::string info = "INFO" + tag("INAM", "Harbour Song") + tag("IART", "The Piers") + tag("IPRD", "Old Port");
  std::string list = "LIST" + le_bytes(static_cast<std::uint32_t>(info.size()), 4) + info;
  std::string data = "data" + le_bytes(16000, 4) + std::string(16000, '\0');
  std::string body = "WAVE" + fmt + list + data;
  return "RIFF" + le_bytes(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TEST(ScanRecord, AudioFactsForAudioOnly) {
  testing::TempFolder dir;
  dir.write("song.wav", tagged_wav());
  dir.write("fake.mp3", "not audio at all");
  // The same bytes as song.wav, so the missing facts can come only from the kind the name gives.
  dir.write("clip.mp4", tagged_wav());
  auto outcome = scan_folder(dir.path(), ScanOptions{});
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->records.size(), 3u);
  EXPECT_FALSE(outcome->records[0].media);  // clip.mp4: video gets no facts
  EXPECT_FALSE(outcome->records[1].media);  // fake.mp3 does not probe
  const auto& media = outcome->records[2].media;
  ASSERT_TRUE(media);
  EXPECT_EQ(media->sample_rate, 8000u);
  EXPECT_EQ(media->channels, 1u);
  ASSERT_TRUE(media->duration);
  EXPECT_DOUBLE_EQ(*media->duration, 1.0);
  EXPECT_EQ(media->title, "Harbour Song");
  EXPECT_EQ(media->artist, "The Piers");
  EXPECT_EQ(media->album, "Old Port");
  EXPECT_FALSE(media->bpm);
}

}  // namespace
}  // namespace kestrabel::ingest

namespace kestrabel::ingest {
namespace {

// An album artist leaves an artist already set alone, a later title replaces the earlier one, and
// the blank album sets nothing. "Initial Key" and "initial_key" reach the same field.
TEST(ApplyAudioTag, MeaningsAndNames) {
  MediaFacts facts;
  apply_audio_tag(facts, "artist", "First");
  apply_audio_tag(facts, "album_artist", "Second");
  apply_audio_tag(facts, "title", "  Old  ");
  apply_audio_tag(facts, "title", "New");
  apply_audio_tag(facts, "Initial Key", "Am");
  apply_audio_tag(facts, "album", "   ");
  EXPECT_EQ(facts.artist, "First");
  EXPECT_EQ(facts.title, "New");
  EXPECT_EQ(facts.key, "Am");
  EXPECT_FALSE(facts.album);
  struct Case {
    const char* name;
    const char* value;
    std::optional<double> bpm;
  } tempos[] = {{"TBPM", "120.5", 120.5}, {"BPM", "fast", std::nullopt}, {"tmpo", "90", 90.0}};
  for (const auto& c : tempos) {
    MediaFacts f;
    // Starts from a value so that "fast" is seen to clear an old tempo, not merely to leave it
    // unset.
    f.bpm = 1.0;
    apply_audio_tag(f, c.name, c.value);
    EXPECT_EQ(f.bpm, c.bpm) << c.name;
  }
  MediaFacts k;
  apply_audio_tag(k, "initial_key", "F#m");
  EXPECT_EQ(k.key, "F#m");
}

// FLAC and MP3 tell their rate and channels only in their packets.
TEST(ScanRecord, AudioFactsOfFormatsThatNeedTheirFirstPackets) {
  KESTRABEL_NEEDS(kestrabel::testing::on_path("ffmpeg"), "ffmpeg is not installed");
  testing::TempFolder dir;
  for (const char* name : {"take.flac", "take.mp3"}) {
    std::string command = "ffmpeg -nostdin -loglevel quiet -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                          "-ac 2 '" + (dir.path() / name).string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  auto outcome = scan_folder(dir.path(), ScanOptions{});
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->records.size(), 2u);
  for (const auto& record : outcome->records) {
    ASSERT_TRUE(record.media) << record.path;
    EXPECT_EQ(record.media->sample_rate, 44100u) << record.path;
    EXPECT_EQ(record.media->channels, 2u) << record.path;
    ASSERT_TRUE(record.media->duration) << record.path;
    // MP3 comes in whole frames with encoder padding, so its length may miss two seconds by a
    // little.
    EXPECT_NEAR(*record.media->duration, 2.0, 0.1) << record.path;
  }
}

}  // namespace
}  // namespace kestrabel::ingest
