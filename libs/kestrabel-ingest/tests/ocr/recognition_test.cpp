// Recognition around a scripted pipeline: the models folder and the
// engine's set-up, enlarging, the line filter, paragraph breaks, joining,
// and the acceptance of a picture file.

#include "kestrabel/ingest/ocr/recognition.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "kestrabel/ingest/ocr/model_folder.hpp"
#include "kestrabel/testing/eventually.hpp"
#include "kestrabel/testing/threads.hpp"
#include "picture_files.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::white_png;

// The rules are tried in order: the first value if it isn't empty, then the second, then models
// beside the executable, then Resources/models one level above its folder, and last the relative
// path "models". The first two are taken as given, even when is_folder would deny them, so
// "/nowhere" and "/rec/missing" come back unchanged. Only the places derived from the executable
// are checked.
TEST(ModelFolder, TakesTheFirstRuleThatApplies) {
  const std::set<fs::path> folders = {"/opt/k/bin/models", "/opt/k/Resources/models", "/opt/j/Resources/models"};
  // Answers from the set above instead of the disk, so no row depends on what is installed on the
  // machine running the test.
  auto is_folder = [&](const fs::path& p) { return folders.contains(p); };
  struct Case {
    ModelSearch search;
    fs::path want;
  };
  // /opt/k has both folders, so its row without given values shows that bin/models wins over
  // Resources/models. /opt/j has only the second, and /opt/x has neither and falls through to
  // "models", as does a search with no executable path at all.
  const Case cases[] = {
      {{"/env/models", fs::path("/rec/models"), fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/env/models"},
      {{"/nowhere", std::nullopt, fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/nowhere"},
      {{"", fs::path("/rec/models"), fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/rec/models"},
      {{"", fs::path("/rec/missing"), fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/rec/missing"},
      {{std::nullopt, std::nullopt, fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/opt/k/bin/models"},
      {{std::nullopt, std::nullopt, fs::path("/opt/j/bin/kestrabel-desktop"), is_folder}, "/opt/j/Resources/models"},
      {{std::nullopt, std::nullopt, fs::path("/opt/x/bin/kestrabel-desktop"), is_folder}, "models"},
      {{std::nullopt, std::nullopt, std::nullopt, is_folder}, "models"},
  };
  for (const Case& c : cases) EXPECT_EQ(model_folder(c.search), c.want) << c.want;
}

// --- The engine's set-up ---

const std::string START_TAIL =
    ". If this persists, installing Kestrabel again will replace the models. Documents that carry their own text "
    "are unaffected.";

// The whole sentence is compared, so the folder's path, the count and the order of the names are
// all part of the contract. The names come in the order of MODEL_FILES: detection, recognition,
// dictionary.
TEST(RecogniserSetUp, NamesTheMissingFiles) {
  TempFolder all_missing;
  EXPECT_EQ(build_recogniser(all_missing.path()).failure,
            "character recognition is part of this installation and 3 of it files are missing from " +
                all_missing.path().string() +
                " (pp-ocrv5_mobile_det.onnx, pp-ocrv5_mobile_rec.onnx, ppocrv5_dict.txt). Installing Kestrabel "
                "again will replace them. Documents that carry their own text are unaffected.");

  TempFolder no_dictionary;
  // Neither content is a real model, yet the failure speaks only of the absent dictionary: missing
  // files are reported before any trouble with loading the ones that are there.
  no_dictionary.write(MODEL_FILES[0], "det");
  no_dictionary.write(MODEL_FILES[1], "rec");
  const Recogniser outcome = build_recogniser(no_dictionary.path());
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.failure, "character recognition is part of this installation and 1 of it file is missing from " +
                                 no_dictionary.path().string() +
                                 " (ppocrv5_dict.txt). Installing Kestrabel again will replace it. Documents that "
                                 "carry their own text are unaffected.");
}

TEST(RecogniserSetUp, FilesThatAreThereButUnusableFailToStart) {
  // A folder named like a model file counts as present.
  TempFolder folders;
  // All three names exist as folders, which gets past the check for missing files and leaves the
  // failure to the set-up itself. The dictionary is the one reported although the two models are
  // just as unusable.
  for (const char* name : MODEL_FILES) fs::create_directory(folders.path() / name);
  EXPECT_TRUE(missing_model_files(folders.path()).empty());
  EXPECT_EQ(build_recogniser(folders.path()).failure,
            "character recognition could not start from " + folders.path().string() +
                ": the character dictionary ppocrv5_dict.txt is not an ordinary file (a pipe, device or socket), "
                "so it has not been opened" +
                START_TAIL);

  TempFolder garbage;
  garbage.write(MODEL_FILES[0], "not a model");
  garbage.write(MODEL_FILES[1], "not a model");
  // A readable dictionary is needed here, or its own failure would be reported in place of the
  // detection model's.
  garbage.write(MODEL_FILES[2], "a\nb\n");
  const std::string failure = build_recogniser(garbage.path()).failure;
  // Only the beginning and the end of the sentence are fixed. The reason between them comes from
  // loading the model, and its wording is left open.
  const std::string head = "character recognition could not start from " + garbage.path().string() +
                           ": the text detection model pp-ocrv5_mobile_det.onnx could not be loaded: ";
  EXPECT_EQ(failure.substr(0, head.size()), head) << failure;
  EXPECT_TRUE(failure.ends_with(START_TAIL)) << failure;
}

// Both threads call get on one empty cell. Whichever starts the build stays in it until the other
// is seen blocked, so the two calls truly overlap and the count of one doesn't depend on lucky
// timing.
TEST(RecogniserCell, TwoFirstCallersBuildOnce) {
  RecogniserCell cell;
  std::atomic<int> builds = 0;
  // Each thread writes its own slot while the other may be reading it, hence the atomics. Zero
  // means that the thread hasn't started asking, which is why the wait below tests for it before
  // looking at the thread's state.
  std::atomic<pid_t> asking[2] = {0, 0};
  const Recogniser* seen[2] = {nullptr, nullptr};
  {
    // The jthreads join when this vector goes out of scope. The inner block has to end before the
    // checks, because seen holds plain pointers that are written by the threads.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 2; ++i) {
      callers.emplace_back([&, i] {
        asking[i] = gettid();
        // get returns a reference, and its address is kept so that the check below can tell one
        // shared object from two equal copies.
        seen[i] = &cell.get([&] {
          ++builds;
          // The build lasts until the other caller is asking and waits.
          const auto other = [&] { return asking[1 - i].load(); };
          kestrabel::testing::eventually([&] { return other() != 0 && kestrabel::testing::thread_blocked(other()); });
          return Recogniser{nullptr, "built"};
        });
      });
    }
  }
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->failure, "built");
}

// A failed outcome fills the cell as a good one would. The second builder isn't run, so a caller
// who wants another attempt needs a new cell.
TEST(RecogniserCell, AFailureStays) {
  RecogniserCell cell;
  EXPECT_EQ(cell.get([] { return Recogniser{nullptr, "the models are missing"}; }).failure, "the models are missing");
  bool built_again = false;
  const Recogniser& later = cell.get([&] {
    built_again = true;
    return Recogniser{};
  });
  EXPECT_FALSE(built_again);
  EXPECT_FALSE(later.ok());
  EXPECT_EQ(later.failure, "the models are missing");
}

// --- Recognising a picture ---

// Answers every picture with the same lines (or fails), noting the size of
// each picture it was given.
class ScriptedPipeline final : public OcrPipeline {
 public:
  explicit ScriptedPipeline(std::optional<std::vector<OcrLine>> lines) : lines_(std::move(lines)) {}
  // The size is noted before the scripted failure, so a failed call is counted too. The list is
  // written without a lock, which limits this pipeline to one calling thread at a time.
  Result<std::vector<OcrLine>> recognise(const RgbPicture& picture) const override {
    sizes.emplace_back(picture.width, picture.height);
    if (!lines_) return fail("scripted failure");
    return *lines_;
  }
  // Mutable because recognise is const in the interface but has to record its calls.
  mutable std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;

 private:
  std::optional<std::vector<OcrLine>> lines_;
};

// The corners run top left, top right, bottom right, bottom left, with y growing downwards.
std::vector<OcrPoint> corners(float left, float top, float right, float bottom) {
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

// The default box suits tests that only look at text or confidence. Lines made with it all lie on
// the same spot, so tests about layout must pass their own polygon.
OcrLine line(std::string text, float confidence, std::vector<OcrPoint> polygon = corners(0, 0, 100, 20)) {
  return OcrLine{std::move(polygon), std::move(text), confidence};
}

// The shorter side is brought to at least 1000 by a whole factor, unless that would take the
// longer side past 4096; then the factor is 4096 divided by the longer side. A picture is not
// shrunk: 5000x100 is already over the limit and keeps factor 1.
TEST(RecognisePicture, EnlargesSmallPictures) {
  struct Case {
    std::uint32_t w, h;
    float factor;
    std::uint32_t new_w, new_h;
  };
  // For 500x300, 1000 / 300 rounds up to 4, giving 2000x1200. For 3000x600, factor 2 would make
  // 6000 wide, so it becomes 4096 / 3000 and the height 819.2 is cut to 819. In the same way
  // 300x4000 gets 1.024 and a width of 307.
  const Case cases[] = {
      {500, 300, 4, 2000, 1200},      {640, 480, 3, 1920, 1440},   {999, 999, 2, 1998, 1998},
      {200, 50, 20, 4000, 1000},      {1, 1, 1000, 1000, 1000},    {3000, 600, 4096.0f / 3000, 4096, 819},
      {300, 4000, 1.024f, 307, 4096}, {1000, 1000, 1, 1000, 1000}, {5000, 100, 1, 5000, 100},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(enlargement_factor(c.w, c.h), c.factor) << c.w << "x" << c.h;
    EXPECT_EQ(enlarged_size(c.w, c.h), std::pair(c.new_w, c.new_h)) << c.w << "x" << c.h;
  }
}

// The 500x300 picture reaches the pipeline four times larger, so its box is divided by 4 on the
// way back: left 400 becomes 100, top 80 becomes 20, and the extent of 400 by 80 becomes 100 by
// 20. A rect is left, top, width, height.
TEST(RecognisePicture, BoxesComeBackInDecodedPixels) {
  ScriptedPipeline engine({{line("Total", 0.9f, corners(400, 80, 800, 160))}});
  const std::optional<RecognisedText> out = recognise_picture(engine, white_png(500, 300), 7);
  ASSERT_TRUE(out);
  EXPECT_EQ(engine.sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2000, 1200}}));
  EXPECT_EQ(out->text, "Total\n");
  ASSERT_EQ(out->regions.size(), 1u);
  const RecognisedRegion& r = out->regions[0];
  EXPECT_EQ(r.rect, (std::array<float, 4>{100, 20, 100, 20}));
  EXPECT_EQ(r.start, 0u);
  // The span covers the five bytes of "Total" and leaves out the newline that follows it.
  EXPECT_EQ(r.end, 5u);
  EXPECT_EQ(r.page, 7u);
  EXPECT_EQ(r.confidence, 0.9f);
  // recognise_picture leaves the size unset; the region gets one when the picture is read through
  // read_picture_file.
  EXPECT_EQ(r.size, std::nullopt);

  // A picture used as it is keeps the pipeline's boxes.
  ScriptedPipeline plain({{line("Total", 0.9f, corners(400, 80, 800, 160))}});
  const std::optional<RecognisedText> unchanged = recognise_picture(plain, white_png(1000, 1000), 1);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(plain.sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1000, 1000}}));
  EXPECT_EQ(unchanged->regions[0].rect, (std::array<float, 4>{400, 80, 400, 80}));
}

// A line is kept if it has a confidence and something other than white space, Unicode spaces
// included. Its position is not required.
TEST(RecognisePicture, KeepsLinesWithTextAndConfidence) {
  std::vector<OcrLine> lines = {
      line("   ", 0.9f),       // only spaces
      line("  12.50 ", 0.8f),  // spaces kept, inside the span
      OcrLine{corners(0, 30, 100, 50), std::nullopt, 0.9f},
      OcrLine{corners(0, 30, 100, 50), "no confidence", std::nullopt},
      line("\u3000", 0.9f),        // ideographic space
      OcrLine{{}, "Rent", 0.95f},  // no points
  };
  ScriptedPipeline engine(lines);
  const std::optional<RecognisedText> out = recognise_picture(engine, white_png(1000, 1000), 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "  12.50 \nRent\n");
  ASSERT_EQ(out->regions.size(), 2u);
  EXPECT_EQ(out->regions[0].start, 0u);
  // Two spaces, five characters and one space make 8 bytes. The newline takes position 8, so
  // "Rent" runs from 9 to 13.
  EXPECT_EQ(out->regions[0].end, 8u);
  EXPECT_EQ(out->regions[1].start, 9u);
  EXPECT_EQ(out->regions[1].end, 13u);
  // Without points there is no rectangle to give, but the text and its span stay.
  EXPECT_EQ(out->regions[1].rect, std::nullopt);

  ScriptedPipeline nothing(std::vector<OcrLine>{line(" ", 0.9f)});
  const std::optional<RecognisedText> empty = recognise_picture(nothing, white_png(1000, 1000), 1);
  ASSERT_TRUE(empty);
  // A picture on which no line survives still gives a result, with a lone newline and no regions.
  // That keeps it apart from the nullopt of a failed recognition.
  EXPECT_EQ(empty->text, "\n");
  EXPECT_TRUE(empty->regions.empty());
}

TEST(RecognisePicture, NoResultForNoPictureOrAFailedPipeline) {
  ScriptedPipeline engine(std::vector<OcrLine>{line("Total", 0.9f)});
  const std::string text = "not a picture";
  EXPECT_EQ(recognise_picture(engine, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 1),
            std::nullopt);
  // Bytes that don't decode are turned away before the pipeline is asked.
  EXPECT_TRUE(engine.sizes.empty());
  ScriptedPipeline failing(std::nullopt);
  EXPECT_EQ(recognise_picture(failing, white_png(1000, 1000), 1), std::nullopt);
}

// --- Paragraph breaks ---

struct Row {
  float left, right, top;
};

// Lines 20 high from rows, optionally turned about the origin by `degrees`.
std::vector<OcrLine> lines_of(const std::vector<Row>& rows, float degrees = 0) {
  const float a = degrees * static_cast<float>(M_PI) / 180;
  std::vector<OcrLine> out;
  for (const Row& row : rows) {
    std::vector<OcrPoint> polygon = corners(row.left, row.top, row.right, row.top + 20);
    // Both new coordinates are worked out from the old point before the assignment, so y is not
    // computed from an x that has already been turned.
    for (OcrPoint& p : polygon) p = {p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a)};
    out.push_back(line("words", 0.9f, polygon));
  }
  return out;
}

// The result has one separator for each pair of neighbouring lines, so seven lines give six and a
// single line gives none. A double newline needs both signs at once: a line that ends early and a
// gap larger than usual after it.
TEST(ParagraphBreaks, FallAfterShortLinesBeforeLargerGaps) {
  // Prose: full lines 30 apart; line 2 ends a paragraph (short, then a gap
  // of 40); line 5 is short but followed by an ordinary gap.
  const std::vector<Row> prose = {{0, 500, 0},   {0, 500, 30},  {0, 200, 60}, {0, 490, 120},
                                  {0, 500, 150}, {0, 250, 180}, {0, 480, 210}};
  const std::vector<std::string> prose_breaks = {"\n", "\n", "\n\n", "\n", "\n", "\n"};
  const std::vector<std::string> none6(6, "\n");
  // Three short lines out of five: a list.
  const std::vector<Row> list = {{0, 500, 0}, {0, 150, 30}, {0, 120, 90}, {0, 140, 150}, {0, 500, 180}};
  // The third line stands above the second: two columns.
  const std::vector<Row> columns = {{0, 500, 0}, {0, 200, 30}, {300, 800, 0}, {300, 800, 30}, {300, 800, 60}};

  std::vector<OcrLine> three_points = lines_of(prose);
  // The line that loses a corner isn't next to the paragraph break, yet the break disappears: one
  // incomplete polygon turns the whole list to single newlines.
  three_points[4].polygon.pop_back();

  struct Case {
    const char* name;
    std::vector<OcrLine> lines;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"prose", lines_of(prose), prose_breaks},
      {"slanted prose", lines_of(prose, 8), prose_breaks},
      {"a list", lines_of(list), std::vector<std::string>(4, "\n")},
      {"out of order", lines_of(columns), std::vector<std::string>(4, "\n")},
      {"fewer than four points", three_points, none6},
      {"two lines", lines_of({{0, 500, 0}, {0, 100, 100}}), {"\n"}},
      {"one line", lines_of({{0, 500, 0}}), {}},
      {"no line", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paragraph_breaks(c.lines), c.want) << c.name;
}

TEST(ParagraphBreaks, JoinTheText) {
  ScriptedPipeline engine(lines_of({{0, 500, 0}, {0, 500, 30}, {0, 200, 60}, {0, 490, 120}, {0, 500, 150}}));
  const std::optional<RecognisedText> out = recognise_picture(engine, white_png(1000, 1000), 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, "words\nwords\nwords\n\nwords\nwords\n");
  // Three times "words\n" makes 18 bytes and the extra newline of the break one more, so spans
  // have to count the separators as actually written.
  EXPECT_EQ(out->regions[3].start, 19u);
}

// --- Reading a picture file ---

RecognisedRegion span(std::uint64_t start, std::uint64_t end, std::optional<float> confidence) {
  RecognisedRegion r;
  r.start = start;
  r.end = end;
  r.confidence = confidence;
  return r;
}

// The mean is weighted by span length: (0.9 * 30 + 0.5 * 10) / 40 = 0.8. The region without a
// confidence is left out of both sums, however long it is, and if no region has one there is no
// mean.
TEST(WeightedConfidence, WeighsBySpan) {
  struct Case {
    std::vector<RecognisedRegion> regions;
    std::optional<float> want;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{span(0, 10, std::nullopt)}, std::nullopt},
      {{span(0, 30, 0.9f), span(31, 41, 0.5f), span(0, 100, std::nullopt)}, 0.8f},
      // An empty span, and one that ends before it starts, weigh 1.
      {{span(5, 5, 0.5f), span(0, 1, 1.0f)}, 0.75f},
      {{span(9, 3, 0.5f), span(0, 1, 1.0f)}, 0.75f},
  };
  for (const Case& c : cases) {
    const std::optional<float> got = weighted_confidence(c.regions);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // The assertion above has made sure that both sides are set or both are empty, so want can be
    // read here.
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want);
    }
  }
}

// The weighted confidence of the whole picture decides, not that of single lines. Below 88% the
// text and regions are dropped together and only the note remains; exactly 0.88 passes.
TEST(ReadPictureFile, KeepsOnlySureText) {
  TempFolder folder;
  // The shorter side is already 1000, so the picture is not enlarged.
  const std::vector<std::uint8_t> png = white_png(1200, 1000);
  const fs::path picture = folder.write("offer.png", std::string(png.begin(), png.end()));
  const auto engine_of = [](std::vector<OcrLine> lines) {
    return Recogniser{std::make_shared<ScriptedPipeline>(std::move(lines)), {}};
  };

  // 0.9 over 10 bytes and 0.84 over 10 bytes average 0.87.
  const DocumentText unsure =
      read_picture_file(picture, engine_of({line("Total 9.99", 0.9f, corners(0, 0, 100, 20)),
                                            line("Rent 840.0", 0.84f, corners(0, 30, 100, 50))}));
  EXPECT_EQ(unsure.note,
            "this picture came out too unclear to trust: the reader was 87% sure of it and will not report below "
            "88%. A misread price looks exactly like a price, so nothing has been taken from it.");
  EXPECT_EQ(unsure.text, "");
  EXPECT_TRUE(unsure.regions.empty());

  const DocumentText sure = read_picture_file(picture, engine_of({line("Total 9.99", 0.88f)}));
  EXPECT_EQ(sure.note, std::nullopt);
  EXPECT_EQ(sure.text, "Total 9.99\n");
  ASSERT_EQ(sure.regions.size(), 1u);
  // The size is that of the picture in pixels, and a picture file counts as page 1.
  EXPECT_EQ(sure.regions[0].size, (std::array<float, 2>{1200, 1000}));
  EXPECT_EQ(sure.regions[0].page, 1u);
}

TEST(ReadPictureFile, RefusesWithOneSentence) {
  TempFolder folder;
  const fs::path not_a_picture = folder.write("scan.png", "this is text, not a picture");
  const Recogniser engine{std::make_shared<ScriptedPipeline>(std::vector<OcrLine>{line("Total", 0.9f)}), {}};
  EXPECT_EQ(read_picture_file(not_a_picture, engine).note, "nothing on this picture could be recognised as text.");

  const Recogniser unavailable{nullptr, "character recognition is part of this installation and ..."};
  // The same undecodable file now gives the set-up's failure: an unavailable recogniser is
  // reported ahead of anything wrong with the picture.
  EXPECT_EQ(read_picture_file(not_a_picture, unavailable).note, unavailable.failure);

  const DocumentText missing = read_picture_file(folder.path() / "gone.png", engine);
  ASSERT_TRUE(missing.note);
  // Only the opening is fixed, as the reason after it is left to the failed read.
  EXPECT_TRUE(missing.note->starts_with("could not be read: ")) << *missing.note;
  EXPECT_TRUE(
      unclear_sentence("page 2", 0.5f).starts_with("page 2 came out too unclear to trust: the reader was 50% "));
}

}  // namespace
}  // namespace kestrabel::ingest
