/*
 * Checks how document text becomes source blocks with ids, line numbers, provenance and
 * placements, how page pictures are stored under the hash of their bytes, and how a list file is
 * handed over or refused. The block tests feed hand-made readings to the interpreting functions
 * and compare the fields that come back, so no real PDF or recogniser takes part. The picture and
 * list tests work on real files in an ImportFolder, and one of them kills a child process while it
 * is storing pictures.
 */
#include "kestrabel/core/import/documents.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "import/import_files.hpp"
#include "kestrabel/core/import/list_files.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/testing/eventually.hpp"

namespace kestrabel::core::testing {
namespace {

using namespace importing;

// A reading with text alone: with no regions and no images, the blocks made from it carry no page,
// confidence, rect or picture.
ingest::DocumentText plain(std::string text) {
  ingest::DocumentText d;
  d.text = std::move(text);
  return d;
}

TEST(SourceBlocks, IdsComeFromDecisionDocumentAndText) {
  auto readings = blocks_of_documents({{"docs/a.txt", "Alpha\n\nAlpha\n\nBeta", std::nullopt}}, "cand-1", "dec-1",
                                      std::nullopt);
  ASSERT_EQ(readings.size(), 1u);
  const auto& blocks = readings[0].blocks;
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].id, "import:7650ccefd889b2916f2c5c8e1b0ae2255be7be6a6e7b1866b25bc7a54089951e:0");
  // Dropping the last two characters removes the ":0" or ":1", so this compares the part of the id
  // that repeated paragraphs of one document share. The number after it tells the repeats apart.
  EXPECT_EQ(blocks[1].id.substr(0, blocks[1].id.size() - 2), blocks[0].id.substr(0, blocks[0].id.size() - 2));
  EXPECT_TRUE(blocks[1].id.ends_with(":1"));
  EXPECT_TRUE(blocks[2].id.ends_with(":0"));
  EXPECT_EQ(blocks[2].position, 2u);
  EXPECT_EQ(blocks[2].line_start, 5u);
  ASSERT_EQ(readings[0].placements.size(), 3u);
  EXPECT_EQ(readings[0].placements[0].held_by,
            (std::vector<records::Holder>{{"cand-1", records::PlacedBy::Reader}}));
  EXPECT_EQ(blocks[0].provenance->span.quote, "Alpha");
  EXPECT_TRUE(blocks[0].provenance->span.before.empty());

  // Another candidate of the same decision: the same ids.
  auto again = blocks_of_documents({{"docs/a.txt", "Alpha\n\nAlpha\n\nBeta", std::nullopt}}, "cand-2", "dec-1",
                                   std::nullopt);
  EXPECT_EQ(again[0].blocks, blocks);
  EXPECT_TRUE(blocks_of_documents({{"e.txt", "\n\n  \n", std::nullopt}}, "c", "d", std::nullopt).empty());

  auto read = interpret_paragraphs("docs/a.txt", "dec-1", plain("Alpha\n\nAlpha\n\nBeta"), {}, std::nullopt);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].block.id, "b8570352897abc1e:b1a96dd646bccaa2:0");
  EXPECT_EQ(read[1].block.id, "b8570352897abc1e:b1a96dd646bccaa2:1");
  EXPECT_TRUE(interpret_paragraphs("d", "dec-1", plain(" \n\n"), {}, std::nullopt).empty());
}

TEST(SourceBlocks, ParagraphsGoToTheTargetsThatClaimOrNameThem) {
  // Longer than the context a span keeps, so the text before the second paragraph has to be cut.
  std::string long_start(300, 'x');
  auto doc = plain(long_start + "\n\nOak and Pine and Elm compared.\n\nNothing here.");
  // Pine both claims a block and is named in the second paragraph, yet its index must come back
  // once. Oak and Elm claim nothing and are found by name.
  std::vector<ParagraphTarget> targets{{"Oak", {}, "", {}}, {"Pine", {"B002"}, "", {}}, {"Elm", {}, "", {}}};
  auto read = interpret_paragraphs("notes.txt", "d", doc, targets, std::nullopt);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1].targets, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_TRUE(read[2].targets.empty());
  const auto& p = *read[1].block.provenance;
  EXPECT_EQ(p.span.quote, "Oak and Pine and Elm compared.");
  EXPECT_TRUE(p.span.before.starts_with("\u2026"));
  // The ellipsis takes 3 bytes in UTF-8, and 240 bytes of the preceding text follow it.
  EXPECT_EQ(p.span.before.size(), 3u + 240u);
  EXPECT_EQ(p.span.after, "\n\nNothing here.");
  EXPECT_FALSE(p.page || p.confidence || p.rect || p.picture);
}

TEST(SourceBlocks, RecognisedRegionsGivePageRectAndPicture) {
  ImportFolder folder;
  ingest::DocumentText doc = plain("First words here.\n\nSecond part.");
  // The first paragraph is bytes 0 to 17, and all three regions fall in it, two on page 2 and one
  // on page 3. The page 2 rects span x 10 to 90 on a page 100 wide and y 20 to 30 on one 200 high,
  // giving x 0.1, width 0.8 and height 0.05. The confidence is the lower of the two, 0.7; the 0.1
  // of page 3 must not leak in.
  doc.regions = {
      {0.9f, 0, 5, 2, std::array<float, 4>{10, 20, 30, 10}, std::array<float, 2>{100, 200}},
      {0.7f, 6, 17, 2, std::array<float, 4>{50, 20, 40, 10}, std::nullopt},
      {0.1f, 0, 17, 3, std::array<float, 4>{0, 0, 100, 100}, std::array<float, 2>{100, 100}},
  };
  ingest::DocumentImage small{2, {1, 2}, "png", std::nullopt, 0};
  ingest::DocumentImage large{2, {1, 2, 3}, "png", std::nullopt, 0};
  // Of the two pictures of page 2 the one with more bytes is expected. Page 3 has a bigger one
  // still, which must not be taken for a block on page 2.
  doc.images = {small, large, ingest::DocumentImage{3, {9, 9, 9, 9}, "png", std::nullopt, 0}};
  auto pictures = folder.root() / "pictures";
  auto read = interpret_paragraphs("scan.pdf", "d", doc, {}, pictures);
  ASSERT_EQ(read.size(), 2u);
  const auto& p = *read[0].block.provenance;
  EXPECT_EQ(p.page, 2u);
  EXPECT_FLOAT_EQ(*p.confidence, 0.7f);
  ASSERT_TRUE(p.rect);
  EXPECT_FLOAT_EQ(p.rect->x, 0.1f);
  EXPECT_FLOAT_EQ(p.rect->width, 0.8f);
  EXPECT_FLOAT_EQ(p.rect->height, 0.05f);
  auto digest = hex_lower(Sha256::of(std::string_view("\x01\x02\x03", 3)));
  EXPECT_EQ(p.picture, (pictures / (digest + ".png")).string());
  // No region reaches the second paragraph, so it has no page.
  EXPECT_FALSE(read[1].block.provenance->page);

  // A picture file is its own picture; without a folder a PDF page has none.
  EXPECT_EQ(interpret_paragraphs("photo.jpg", "d", doc, {}, std::nullopt)[0].block.provenance->picture, "photo.jpg");
  EXPECT_FALSE(interpret_paragraphs("scan.pdf", "d", doc, {}, std::nullopt)[0].block.provenance->picture);
  auto held = interpret_document_text("scan.pdf", doc, "cand-1", "d", std::nullopt);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->placements.size(), 2u);
}

TEST(SourceBlocks, PagePicturesAreWrittenOnceAndWhole) {
  ImportFolder folder;
  auto pictures = folder.root() / "nested" / "pictures";
  ingest::DocumentImage picture{1, {7, 8, 9}, "png", std::nullopt, 0};
  auto first = store_page_picture(pictures, picture);
  ASSERT_TRUE(first);
  struct stat before {};
  ASSERT_EQ(::stat(first->c_str(), &before), 0);
  // Storing the same bytes again gives the same path, and the folder holds a single entry, so no
  // temporary file is left beside the picture.
  EXPECT_EQ(store_page_picture(pictures, picture), first);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pictures), {}), 1);

  // The format becomes the file's extension, so an empty one, one with a path separator or a
  // space, and one of eleven letters are refused.
  for (std::string bad : {"", "../x", "p/ng", "abcdefghijk", "pn g"}) {
    picture.format = bad;
    EXPECT_FALSE(store_page_picture(pictures, picture)) << bad;
  }
  // A folder that cannot be made.
  folder.write("file", "x");
  // The format must be valid again here; otherwise the refusal below would come from the last bad
  // format and say nothing about the folder.
  picture.format = "png";
  EXPECT_FALSE(store_page_picture(folder.root() / "file" / "pictures", picture));
}

TEST(SourceBlocks, AKilledWriterLeavesNoPictureUnderAWrongName) {
  ImportFolder folder;
  auto pictures = folder.root() / "pictures";
  for (int kill = 0; kill < 3; ++kill) {
    pid_t child = fork();
    if (child == 0) {
      // Four megabytes make each write long enough for a kill to have a fair chance of landing
      // inside one.
      ingest::DocumentImage picture{1, std::vector<std::uint8_t>(4 << 20), "png", std::nullopt, 0};
      // The child has no way out of this loop but the kill, so it can't go on to run the parent's
      // part of the test. Round and kill number go into the bytes to give new contents, and so new
      // names, until round wraps after 255.
      for (std::uint8_t round = 0;; ++round) {
        picture.bytes[0] = round;
        picture.bytes[1] = static_cast<std::uint8_t>(kill);
        store_page_picture(pictures, picture);
      }
    }
    // The first kill waits for one finished picture, however loaded the machine.
    const auto kept_one = [&] {
      // The folder may not exist yet; with an error code the iterator is then simply at its end
      // instead of throwing.
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(pictures, error)) {
        if (!entry.path().filename().string().starts_with(".")) return true;
      }
      return false;
    };
    if (kill == 0) kestrabel::testing::eventually(kept_one);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * kill));
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child means no writer is still at work when the folder is read below.
    waitpid(child, &status, 0);
  }
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(pictures)) {
    if (entry.path().filename().string().starts_with(".")) continue;  // a temporary, swept later
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The name is the hash of the whole picture, so a file cut short under a finished name would
    // fail here.
    EXPECT_EQ(hex_lower(Sha256::of(bytes)), entry.path().stem().string());
    ++kept;
  }
  // Without this the test would also pass if no picture had ever been finished.
  EXPECT_GT(kept, 0);
}

TEST(ListFiles, TextIsHandedOverUnchangedWithinTheCap) {
  ImportFolder folder;
  struct Case {
    std::string name;
    std::string bytes;
    std::string answer;  // or the refusal
    bool ok;
  };
  // 524288 bytes is the largest list accepted, and one byte more is refused. The bytes FF and FE
  // can't occur in UTF-8, so that file is not text. The byte-order mark, quotes and blank lines of
  // the last case come back untouched, and refusals give the file's name without its folder.
  const Case cases[] = {
      {"empty.txt", "", "", true},
      {"names.txt", std::string(524288, 'a'), std::string(524288, 'a'), true},
      {"big/names.txt", std::string(524289, 'a'),
       "names.txt is too large to be a list of names. Paste the names instead.", false},
      {"list.txt", "\xFF\xFEO\0a\0k\0", "list.txt is not a text file, so there are no names to read out of it.", false},
      {"bom.txt", "\xEF\xBB\xBFOak, \"Pine\"\n\n", "\xEF\xBB\xBFOak, \"Pine\"\n\n", true},
  };
  for (const auto& c : cases) {
    auto read = read_list_file(folder.write(c.name, c.bytes));
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? read.value() : read.error(), c.answer) << c.name;
  }
  EXPECT_EQ(read_list_file(folder.root()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_list_file(folder.root() / "none.txt").error(), "No such file or directory (os error 2)");
  // A plain open of a pipe for reading waits for a writer, and there is none here, so a reader
  // that didn't refuse it would hang the test.
  ASSERT_EQ(::mkfifo((folder.root() / "fifo.txt").c_str(), 0600), 0);
  EXPECT_FALSE(read_list_file(folder.root() / "fifo.txt").ok());
}

}  // namespace
}  // namespace kestrabel::core::testing
