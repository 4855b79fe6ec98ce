/*
 * Checks how opening a piece of joined material gets it onto disk and hands it to the launcher. An
 * open can be served by a file already saved, a local copy, bytes in memory, or pieces asked of
 * the host one after another. Pieces gather in a ".part" file, with the written offsets kept in
 * piece_progress, and the final name appears once the whole has been checked. The fixture's hooks
 * make the scripted host stop, lie or shift its answers, and the tests count its asks to prove
 * what was and was not fetched. Hooks must be set before open is called, because the host's
 * threads read them.
 */
#include "kestrabel/core/joining/received_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "file_size_limit.hpp"
#include "joining_host.hpp"
#include "kestrabel/core/platform.hpp"

namespace kestrabel::core::joining::testing {
namespace {

namespace fs = std::filesystem;
using network::Ask;
using network::Reply;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  // A missing file reads as empty, so a test that cares about existence checks that separately.
  // Stream iterators keep whitespace bytes, which formatted reading would skip.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A joiner admitted by the scripted host, holding lease "L-1" with `file`
// among its material; the host answers pieces and piece from `file`, spoiled
// by the hooks.
class ReceivedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Admission needs a working server, so the bind is checked before anything else.
    ASSERT_TRUE(host_.ok());
    ASSERT_EQ(host_.admit(joined_, &gathered_).state, Admitted::State::in);
    {
      // The lease is written straight into the state, because the script answers no request for
      // one.
      auto lease = joined_.current_lease.lock();
      ASSERT_TRUE(lease.ok());
      **lease = network::Lease{"L-1", "a", "b", "which is better?", 1, {}, "inst-ada", "Ada", 1};
    }
    host_.desk().set_script([this](const Ask& ask) { return answer(ask); });
    host_.desk().forget_asks();  // the admission's join
  }
  void TearDown() override { (void)leave(joined_, &gathered_); }

  // Runs on the host's threads. The hooks apply in a fixed order: the cut first, then which file
  // to serve from, then the shift.
  Reply answer(const Ask& ask) {
    if (const auto* pieces = std::get_if<Ask::Pieces>(&ask.value)) {
      if (pieces->hash != file_.chunked.whole) return Reply{Reply::Refused{"no such file"}};
      // described_ replaces the piece list alone; the bytes still come from file_ unless another
      // hook changes them.
      return Reply{Reply::Pieces{described_ ? *described_ : file_.chunked}};
    }
    if (const auto* piece = std::get_if<Ask::Piece>(&ask.value)) {
      // Counts every piece ask, refused ones too. With cut_after_ at 3, the asks counted 0, 1 and
      // 2 are served and the fourth is refused; -1 turns the cut off.
      const int served = served_.fetch_add(1);
      if (cut_after_ >= 0 && served >= cut_after_) return Reply{Reply::Refused{"the line went quiet"}};
      const bool spoiled = spoiled_at_ && piece->at == *spoiled_at_;
      // other_ wins over a spoiled offset. Otherwise only the piece at *spoiled_at_ comes from
      // spoiling_, with the right offset and length but different bytes.
      const PiecedFile& from = other_ ? *other_ : spoiled ? spoiling_ : file_;
      // An ask for 0 with length 1000 gets the piece at 1000, and any other ask gets the one at 0.
      // The bytes are genuine for the offset the reply names, so the offset itself has to be
      // compared.
      if (shifted_) return from.piece_at(piece->at == 0 ? piece->length : 0, piece->length);
      return from.piece_at(piece->at, piece->length);
    }
    return Reply{Reply::Refused{"not scripted"}};
  }

  void hold_material(const network::Holding& holding) {
    // Makes the key part of the session without giving it any bytes, so an open has to find them
    // elsewhere.
    auto material = joined_.received_material.lock();
    ASSERT_TRUE(material.ok());
    (**material)[holding.hash] = holding;
  }
  Result<void> open(const std::string& key, const std::string& called) {
    return open_joined_material(states_, joined_, &gathered_, streams_, key, called);
  }
  std::optional<fs::path> folder() {
    auto held = joined_.received_folder.lock();
    return held.ok() ? **held : std::nullopt;
  }
  std::vector<std::string> files_in_folder() {
    std::vector<std::string> names;
    // A folder may be recorded before it exists on disk, so that is checked before listing.
    if (auto f = folder(); f && fs::exists(*f)) {
      for (const auto& entry : fs::directory_iterator(*f)) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t piece_asks() { return host_.desk().asks_of<Ask::Piece>().size(); }

  JoiningHost host_;
  JoinedState joined_;
  PlainGathered gathered_;
  // Declared before states_, which keeps its address.
  RecordingLauncher launcher_;
  RecordingStreams streams_;
  AppStates states_{nullptr, &launcher_};

  // 10,000 bytes in ten pieces, so the piece at offset 3000 is the fourth.
  PiecedFile file_ = PiecedFile::make(10 * 1000, 1000);
  std::optional<network::Chunked> described_;
  std::optional<PiecedFile> other_;  // served in place of file_ when set
  std::atomic<int> served_{0};
  int cut_after_ = -1;
  bool shifted_ = false;
  std::optional<std::uint64_t> spoiled_at_;  // the piece at this offset is served from spoiling_
  PiecedFile spoiling_ = PiecedFile::make(10 * 1000, 1000, 2);
};

TEST_F(ReceivedFilesTest, AFetchCutPartWayContinuesWithTheRestAndStartsAgainWithoutItsPartialFile) {
  const auto holding = file_.holding("report.pdf");
  hold_material(holding);
  cut_after_ = 3;
  auto first = open(holding.hash, "report.pdf");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(),
            "The file stopped arriving part way (the host refused: the line went quiet). Press Open again to continue "
            "from where it stopped.");
  // Three served and the refused fourth; nothing is asked for after a refusal.
  EXPECT_EQ(piece_asks(), 4u);
  auto path = material_file_path(joined_, holding.hash, "report.pdf");
  ASSERT_TRUE(path.ok());
  // The three pieces sit in the ".part" file, so an unfinished download cannot be taken for the
  // saved file.
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_TRUE(launcher_.opened().empty());

  // The next press asks only for the seven pieces not written.
  host_.desk().forget_asks();
  cut_after_ = -1;
  ASSERT_TRUE(open(holding.hash, "report.pdf").ok());
  const auto asked = host_.desk().asks_of<Ask::Piece>();
  ASSERT_EQ(asked.size(), 7u);
  // Offsets 0, 1000 and 2000 are already written, so seven asks remain, from 3000 to 9000.
  EXPECT_EQ(asked.front().at, 3000u);
  EXPECT_EQ(read_file(*path), file_.bytes);
  // The launcher gets the resolved path, which differs from *path where the temporary directory is
  // reached through a symbolic link.
  EXPECT_EQ(launcher_.opened(), std::vector<std::string>{fs::canonical(*path).string()});

  // Once saved, a press opens it again without any ask.
  host_.desk().forget_asks();
  ASSERT_TRUE(open(holding.hash, "report.pdf").ok());
  EXPECT_TRUE(host_.desk().asks().empty());

  // A partial file deleted meanwhile: all ten are asked for again.
  fs::remove(*path);
  // served_ stands at 11 by now, four asks from the first open and seven from the second. Without
  // the reset the cut would refuse the very first piece.
  served_ = 0;
  cut_after_ = 3;
  ASSERT_FALSE(open(holding.hash, "report.pdf").ok());
  // The three offsets are still recorded in piece_progress. Trusting them without the file would
  // leave a hole of 3000 bytes, so the record has to be dropped.
  fs::remove(fs::path(path->string() + ".part"));
  host_.desk().forget_asks();
  cut_after_ = -1;
  ASSERT_TRUE(open(holding.hash, "report.pdf").ok());
  EXPECT_EQ(piece_asks(), 10u);
  EXPECT_EQ(read_file(*path), file_.bytes);
}

// Every piece matches the list, but the list is of other content under the
// holding's hash: the whole, hashed as the pieces were written, tells.
TEST_F(ReceivedFilesTest, PiecesThatCheckOutButMakeAnotherWholeAreNotKept) {
  const auto holding = file_.holding("report.pdf");
  hold_material(holding);
  other_ = PiecedFile::make(10 * 1000, 1000, 2);
  described_ = other_->chunked;
  // The list gets the holding's hash, so it passes the comparison with the holding, and its piece
  // hashes fit the bytes from other_. The mismatch shows in the final hash alone.
  described_->whole = file_.chunked.whole;
  auto opened = open(holding.hash, "report.pdf");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kArrivedIncomplete);
  EXPECT_EQ(piece_asks(), 10u);
  // The ".part" file is gone too, since continuing from these pieces could never produce the right
  // whole.
  EXPECT_TRUE(files_in_folder().empty());
  EXPECT_TRUE(launcher_.opened().empty());
}

TEST_F(ReceivedFilesTest, AChunkListThatDoesNotMatchTheHoldingWritesNothing) {
  const auto holding = file_.holding("report.pdf");
  hold_material(holding);
  network::Chunked short_one = file_.chunked;
  // Each list is wrong in one way: lengths that add up to 9,999 for a size of 10,000, a different
  // whole hash, and a size of 10,001 against the holding's 10,000.
  short_one.pieces.back().length -= 1;
  network::Chunked other_whole = file_.chunked;
  other_whole.whole = std::string(64, 'a');
  network::Chunked other_size = file_.chunked;
  other_size.size += 1;
  for (const auto& described : {short_one, other_whole, other_size}) {
    described_ = described;
    auto opened = open(holding.hash, "report.pdf");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), kDescribedDifferently);
    EXPECT_TRUE(files_in_folder().empty());
  }
  // The list is checked before the first piece is asked for, so all three attempts cost no piece
  // asks.
  EXPECT_EQ(piece_asks(), 0u);
}

TEST_F(ReceivedFilesTest, APieceSentForAnotherOffsetStopsTheFetchPartWay) {
  const auto holding = file_.holding("report.pdf");
  hold_material(holding);
  // The very first answer is already for the wrong offset: the joiner asks for 0 and is sent 1000.
  shifted_ = true;
  auto opened = open(holding.hash, "report.pdf");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(),
            "The file stopped arriving part way (the host said something unexpected: asked for the piece at 0 and was "
            "sent the one at 1000). Press Open again to continue from where it stopped.");
}

// Pieces are checked and written while the next is asked for: a spoiled
// piece still stops the fetch at itself, keeps what came before it and
// writes nothing after it, and the next press asks for the rest.
TEST_F(ReceivedFilesTest, ASpoiledPieceStopsTheFetchAtItselfAndKeepsThePiecesBefore) {
  const auto holding = file_.holding("report.pdf");
  hold_material(holding);
  // Offset 5000 is the sixth piece, so five good ones come before it.
  spoiled_at_ = 5000;
  auto opened = open(holding.hash, "report.pdf");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "The file stopped arriving part way (the host said something unexpected: the piece at 5000 "
                            "is not " + file_.chunked.pieces[5].hash + "). Press Open again to continue from where it "
                            "stopped.");
  // Six asks reach the spoiled piece at 5000. A seventh, for 6000, may have been sent while that
  // piece was being checked.
  EXPECT_GE(piece_asks(), 6u);
  EXPECT_LE(piece_asks(), 7u);  // the ask already on its way when the spoiled piece was found
  {
    // The scope releases the progress lock before the next open, which has to update the same
    // record.
    auto progress = joined_.piece_progress.lock();
    ASSERT_TRUE(progress.ok());
    ASSERT_TRUE((*progress)->contains(holding.hash));
    EXPECT_EQ((*progress)->at(holding.hash), (std::set<std::uint64_t>{0, 1000, 2000, 3000, 4000}));
  }

  host_.desk().forget_asks();
  spoiled_at_.reset();
  ASSERT_TRUE(open(holding.hash, "report.pdf").ok());
  const auto asked = host_.desk().asks_of<Ask::Piece>();
  // 5000 to 9000 are asked for. Even if the piece at 6000 had arrived during the first open, it
  // was not written, so it is fetched again.
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked.front().at, 5000u);
  auto path = material_file_path(joined_, holding.hash, "report.pdf");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(read_file(*path), file_.bytes);
}

TEST_F(ReceivedFilesTest, AWholeFileWithAnotherHashDeletesThePartialFile) {
  // Every piece checks out, but the pieces do not make the file named.
  PiecedFile other = PiecedFile::make(10 * 1000, 1000, 9);
  network::Chunked lying = other.chunked;
  lying.whole = file_.chunked.whole;
  described_ = lying;
  // The bytes change but file_.chunked keeps the old hashes, so the replies still name the file
  // that was asked for. In the earlier test with other_, the replies named the other file.
  file_.bytes = other.bytes;
  const auto holding = file_.holding("report.pdf");
  hold_material(holding);
  auto opened = open(holding.hash, "report.pdf");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kArrivedIncomplete);
  EXPECT_TRUE(files_in_folder().empty());
  auto progress = joined_.piece_progress.lock();
  ASSERT_TRUE(progress.ok());
  // The offsets are forgotten along with the partial file, so a later open starts from the first
  // piece.
  EXPECT_FALSE((*progress)->contains(holding.hash));
}

TEST_F(ReceivedFilesTest, AnEmptyFileIsSavedAndOpened) {
  // No pieces at all: no write creates the file along the way, yet it must still exist and be
  // opened. Its whole hash is that of empty content.
  file_ = PiecedFile::make(0, 1000);
  const auto holding = file_.holding("empty.txt");
  hold_material(holding);
  ASSERT_TRUE(open(holding.hash, "empty.txt").ok());
  auto path = material_file_path(joined_, holding.hash, "empty.txt");
  ASSERT_TRUE(path.ok());
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(fs::file_size(*path), 0u);
  EXPECT_EQ(launcher_.opened().size(), 1u);
}

TEST_F(ReceivedFilesTest, AProgramIsRefusedBeforeAnythingIsAsked) {
  const auto holding = file_.holding("setup.exe");
  hold_material(holding);
  auto opened = open(holding.hash, "setup.exe");
  // The name alone decides, so the refusal comes before the piece list is requested or any file is
  // created.
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kRunsProgramsSentence);
  EXPECT_TRUE(host_.desk().asks().empty());
  EXPECT_TRUE(files_in_folder().empty());
}

TEST_F(ReceivedFilesTest, AHostileNameIsSavedUnderItsSafeNameAndMarkedOnEveryOpen) {
  const auto holding = file_.holding("../../x:y?.pdf");
  hold_material(holding);
  ASSERT_TRUE(open(holding.hash, "../../x:y?.pdf").ok());
  // The second open finds the saved file and adds no other, but it marks the file again: one name
  // and two marks.
  ASSERT_TRUE(open(holding.hash, "../../x:y?.pdf").ok());
  const auto names = files_in_folder();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("-x_y_.pdf")) << names[0];
  // 32 hash digits, a hyphen, and the 8 characters of "x_y_.pdf".
  EXPECT_EQ(names[0].size(), 32 + 1 + 8u);
  const auto marks = streams_.written();
  ASSERT_EQ(marks.size(), 2u);
  for (const auto& mark : marks) {
    EXPECT_EQ(mark.bytes, "[ZoneTransfer]\r\nZoneId=3\r\n");
    // 14 characters and a line end, then 8 and another, at two bytes each: 16 + 10 = 26.
    EXPECT_EQ(mark.bytes.size(), 26u);
    // The mark goes to an NTFS alternate stream of the very path that was launched. Elsewhere such
    // a path would name an ordinary file beside it, which is what the PlatformStreams case below
    // rules out.
    EXPECT_EQ(mark.stream_path, launcher_.opened().front() + ":Zone.Identifier");
  }
  // The platform's own form leaves no sibling file behind.
  PlatformStreams platform;
  ASSERT_TRUE(open_joined_material(states_, joined_, &gathered_, platform, holding.hash, "../../x:y?.pdf").ok());
  EXPECT_EQ(files_in_folder().size(), 1u);
}

TEST_F(ReceivedFilesTest, AKeyWithNothingBehindItIsNotPartOfTheSession) {
  // No bytes, no holding and no local copy exist for this key. The name given by the caller is not
  // enough to open anything.
  auto opened = open("nothing", "notes.txt");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kNotInSession);
}

TEST_F(ReceivedFilesTest, BytesHeldInMemoryAreWrittenWholeOrNotAtAll) {
  std::vector<std::uint8_t> bytes(256 * 1024, 7);
  const std::string key = sha(bytes);
  {
    // Only the bytes are added, with no holding in received_material, which shows that held bytes
    // alone are enough for an open.
    auto received = joined_.received_bytes.lock();
    ASSERT_TRUE(received.ok());
    (*received)->held[key] = HeldBytes{0, bytes};
  }
  {
    // 64 KiB for a 256 KiB file, so the write fails part way. When the block ends the limit goes,
    // and the same open succeeds from the bytes still in memory.
    FileSizeLimit limit(64 * 1024);
    auto opened = open(key, "picture.png");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "File too large");
  }
  // A partial file left under the final name would count as saved, and the next open would launch
  // it.
  EXPECT_TRUE(files_in_folder().empty());
  EXPECT_TRUE(launcher_.opened().empty());
  ASSERT_TRUE(open(key, "picture.png").ok());
  auto path = material_file_path(joined_, key, "picture.png");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(read_file(*path), bytes);
}

TEST_F(ReceivedFilesTest, AHeldLocalCopyStandsInUnlessItChanged) {
  const auto holding = file_.holding("report.pdf");
  hold_material(holding);
  // The process id keeps test runs that share the temporary directory apart.
  const fs::path local = fs::temp_directory_path() / ("kestrabel-held-" + std::to_string(::getpid()) + ".pdf");
  {
    // The scope closes the stream, so all bytes are on disk before open reads the file.
    std::ofstream out(local, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file_.bytes.data()), static_cast<std::streamsize>(file_.bytes.size()));
  }
  gathered_.hold_file(holding.hash, local.string());
  ASSERT_TRUE(open(holding.hash, "report.pdf").ok());
  // Not even the piece list is asked for when the local copy matches.
  EXPECT_TRUE(host_.desk().asks().empty());

  // A file listed with a content that the file no longer has: fetched from
  // the host instead, and no copy is left beside it.
  file_ = PiecedFile::make(10 * 1000, 1000, 5);
  const auto other = file_.holding("other.pdf");
  hold_material(other);
  gathered_.hold_file(other.hash, local.string());
  ASSERT_TRUE(open(other.hash, "other.pdf").ok());
  EXPECT_EQ(piece_asks(), 10u);
  auto path = material_file_path(joined_, other.hash, "other.pdf");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(read_file(*path), file_.bytes);
  // The copy is made under a ".local" name, and it has to be removed when its hash turns out
  // wrong.
  EXPECT_FALSE(fs::exists(path->string() + ".local"));
  // This file lies outside the session folder, so the test removes it itself.
  fs::remove(local);
}

TEST(OrdinaryForm, KeepsTheVerbatimPrefixUnlessTheOrdinaryFormSaysTheSame) {
  // The prefix goes when a plain drive path means the same, as with C:\Users\ada\a.pdf. It stays
  // where ordinary Windows path rules would read the rest differently: CON is a device, the dot
  // ending "ada." is dropped, '?' is not allowed and a doubled backslash collapses. Network paths
  // keep it too, and a path without the prefix comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/kestrabel-joined-1/a.pdf", "/tmp/kestrabel-joined-1/a.pdf"},
      {R"(\\?\C:\Users\ada\a.pdf)", R"(C:\Users\ada\a.pdf)"},
      {R"(\\?\c:\a.pdf)", R"(c:\a.pdf)"},
      {R"(\\?\C:\Users\CON\a.pdf)", R"(\\?\C:\Users\CON\a.pdf)"},
      {R"(\\?\C:\Users\ada.\a.pdf)", R"(\\?\C:\Users\ada.\a.pdf)"},
      {R"(\\?\C:\Users\a?b\a.pdf)", R"(\\?\C:\Users\a?b\a.pdf)"},
      {R"(\\?\UNC\server\share\a.pdf)", R"(\\?\UNC\server\share\a.pdf)"},
      {R"(\\?\C:\Users\\a.pdf)", R"(\\?\C:\Users\\a.pdf)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ordinary_form(in), out) << in;
}

}  // namespace
}  // namespace kestrabel::core::joining::testing
