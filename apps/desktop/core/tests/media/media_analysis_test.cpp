/*
 * Drives the media_analysis command from the call down to its stored row, and checks the reader
 * and writer of the JSON it answers with. For a workspace item the checksum gives a key such as
 * v2:sum1; a row under that key answers without decoding, and otherwise the file is decoded and a
 * result is stored. An id the workspace does not know is looked for in the joined state, behind
 * its own locks. The fixture counts decodes, which is how a test tells a stored answer from a
 * fresh one. A file that yields no analysis answers null, a decoder that throws answers an error,
 * and neither leaves a row.
 */
#include "kestrabel/core/media/media_analysis.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>

#include "core_fixture.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "media/wav_file.hpp"

namespace kestrabel::core::testing {
namespace {

// Expected for the workspace lock and the joined locks alike, so the text does not say which of
// them failed.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// The fixture with an empty joined state registered and every decode
// counted (and, when a test sets one, replaced).
class MediaAnalysisTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The states refer to this very object, which is why a test that later poisons one of its
    // locks sees the command fail.
    dispatcher_->states().manage(joined_);
    // replacement_ is looked at when a decode runs, not here, so a test can set it after SetUp.
    // The count goes up first, so a decode that throws is counted too.
    analyser_.analyse = [this](const std::filesystem::path& path) -> std::optional<media::AudioAnalysis> {
      decodes_.fetch_add(1);
      if (replacement_) return replacement_(path);
      return ingest::analyse_audio(path);
    };
    dispatcher_->states().manage(analyser_);
  }
  void TearDown() override {
    CoreTest::TearDown();
    // The lock result, the guard and the optional path are unwrapped in turn. A test may have left
    // this lock poisoned or the folder unset, and then there is nothing to remove.
    auto folder = joined_.received_folder.lock();
    if (folder.ok() && **folder) {
      // With an error_code, remove_all reports a failure instead of throwing out of the teardown.
      std::error_code ignored;
      std::filesystem::remove_all(***folder, ignored);
    }
  }

  // A candidate of a new decision with one AUDIO item; `checksum` "NULL"
  // stores none.
  void audio_item(const std::string& id, const std::filesystem::path& path, const std::string& checksum,
                  const std::string& decision_name = "D") {
    std::string d = decision(decision_name);
    std::string c = candidate(d, "A" + id);
    // In quotes, NULL would be stored as a four-letter checksum instead of a missing one.
    std::string sum = checksum == "NULL" ? "NULL" : "'" + checksum + "'";
    exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, created_at) VALUES ('" + id +
         "', '" + c + "', '" + path.string() + "', " + sum + ", 'AUDIO', 'PRIMARY', 0, 1)");
  }
  // Hands back the raw answer without checking it, because null, errors and values are all
  // expected results here.
  Answer analysis(const std::string& media) { return call("media_analysis", R"({"media":")" + media + R"("})"); }
  std::int64_t rows() { return count("SELECT COUNT(*) FROM media_analysis"); }

  joining::JoinedState joined_;
  media::AudioAnalyser analyser_;
  // Atomic because decodes run on the blocking pool while the test reads the count from its own
  // thread.
  std::atomic<int> decodes_{0};
  // Left empty, decodes go to ingest::analyse_audio.
  std::function<std::optional<media::AudioAnalysis>(const std::filesystem::path&)> replacement_;
};

// The row is keyed by content and not by item or path, so one decode serves the same item after
// its file is deleted, and another decision's item with the same checksum.
TEST_F(MediaAnalysisTest, ASeededWavAnswersTheCompactFormThenFromItsRowForEveryItemOfThatContent) {
  const auto path = folder_ / "tone.wav";
  write_bytes(path, wav_bytes(1.0, 0.5));
  auto expected = ingest::analyse_audio(path);
  ASSERT_TRUE(expected.has_value());
  const std::string json = media::audio_analysis_json(*expected);
  ASSERT_TRUE(json.starts_with("{\"peaks\":[")) << json;
  EXPECT_NE(json.find("],\"rms_dbfs\":"), std::string::npos);
  EXPECT_EQ(json.find(' '), std::string::npos);
  // The peak is 20*log10(0.5) = -6.02 dB. The RMS of a sine is its peak divided by the square root
  // of 2, 0.354 here, which gives -9.03 dB.
  EXPECT_NEAR(expected->peak_dbfs, -6.02f, 0.05f);  // a sine at half of full scale
  EXPECT_NEAR(expected->rms_dbfs, -9.03f, 0.05f);

  audio_item("m1", path, "sum1");
  EXPECT_EQ(analysis("m1"), Answer::value(json));
  EXPECT_EQ(decodes_.load(), 1);
  EXPECT_EQ(text("SELECT payload_json FROM media_analysis WHERE fingerprint = 'v2:sum1'"), json);
  EXPECT_GT(count("SELECT analysed_at FROM media_analysis"), 0);

  // The same bytes again, from the row, after the file has gone.
  std::filesystem::remove(path);
  EXPECT_EQ(analysis("m1"), Answer::value(json));
  // Another decision's item with the same checksum shares the row.
  audio_item("m2", folder_ / "elsewhere.wav", "sum1", "Other");
  // elsewhere.wav was never written, so this answer can only have come from the row.
  EXPECT_EQ(analysis("m2"), Answer::value(json));
  EXPECT_EQ(decodes_.load(), 1);
  EXPECT_EQ(rows(), 1);
}

// Without a checksum there is no key to store a result under, so the file is not decoded even
// though it could be. The unknown id is in neither the workspace nor the empty joined state.
TEST_F(MediaAnalysisTest, AnItemWithoutAChecksumOrUnknownAnswersNull) {
  const auto path = folder_ / "tone.wav";
  write_bytes(path, wav_bytes(0.5, 0.5));
  audio_item("m1", path, "NULL");
  EXPECT_EQ(analysis("m1"), Answer::null());
  EXPECT_EQ(analysis("nobody"), Answer::null());
  EXPECT_EQ(decodes_.load(), 0);
  EXPECT_EQ(rows(), 0);
}

// A failed decode is not remembered, so a later call tries the file again.
TEST_F(MediaAnalysisTest, AnUndecodableFileAnswersNullEveryTimeAndAddsNoRow) {
  const auto path = folder_ / "noise.wav";
  write_bytes(path, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  audio_item("m1", path, "sum2");
  EXPECT_EQ(analysis("m1"), Answer::null());
  EXPECT_EQ(analysis("m1"), Answer::null());
  EXPECT_EQ(decodes_.load(), 2);  // decoded again: nothing was stored
  EXPECT_EQ(rows(), 0);
}

// The reader refuses a null figure. A row that exists but cannot be read still settles the matter:
// the answer is null, and the good file on disk is neither decoded nor used to replace the row.
TEST_F(MediaAnalysisTest, ARowThatDoesNotReadAnswersNullWithoutDecoding) {
  const auto path = folder_ / "tone.wav";
  write_bytes(path, wav_bytes(0.5, 0.5));
  audio_item("m1", path, "sum3");
  exec(R"(INSERT INTO media_analysis (fingerprint, payload_json, analysed_at) VALUES )"
       R"(('v2:sum3', '{"peaks":[0.5],"rms_dbfs":null,"peak_dbfs":-1.0}', 1))");
  EXPECT_EQ(analysis("m1"), Answer::null());
  EXPECT_EQ(analysis("m1"), Answer::null());
  EXPECT_EQ(decodes_.load(), 0);
  // A row under another prefix is never read.
  exec(R"(INSERT INTO media_analysis (fingerprint, payload_json, analysed_at) VALUES )"
       R"(('sum4', '{"peaks":[0.5],"rms_dbfs":-3.0,"peak_dbfs":-1.0}', 1))");
  audio_item("m2", path, "sum4", "Other");
  auto fresh = analysis("m2");
  EXPECT_TRUE(fresh.ok && fresh.text.starts_with("{\"peaks\":[")) << fresh.text;
  // The key looked up was v2:sum4, which the row stored under plain sum4 does not match, so the
  // file was decoded.
  EXPECT_EQ(decodes_.load(), 1);
}

// The logarithm of zero is minus infinity, which JSON cannot hold, so silence is given as -120.0.
// Being an ordinary number it reads back from the row, and the second call gives the same answer.
TEST_F(MediaAnalysisTest, SilenceIsWrittenAsMinus120) {
  const auto path = folder_ / "silence.wav";
  write_bytes(path, wav_bytes(0.5, 0.0));
  audio_item("m1", path, "quiet");
  Answer a = analysis("m1");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(a.text.ends_with("],\"rms_dbfs\":-120.0,\"peak_dbfs\":-120.0}")) << a.text;
  EXPECT_TRUE(a.text.starts_with("{\"peaks\":[0.0,0.0,")) << a.text;
  EXPECT_EQ(analysis("m1"), a);
}

// Figures that are not finite are written as null, and the reader refuses null. The first call
// answers with the text it has just written; later calls find that row, cannot read it and answer
// null without decoding again.
TEST_F(MediaAnalysisTest, AFigureThatIsNotFiniteIsAnsweredOnceThenNullEverAfter) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  replacement_ = [nan](const std::filesystem::path&) {
    return std::optional<media::AudioAnalysis>(
        media::AudioAnalysis{{nan, 0.5f}, nan, std::numeric_limits<float>::infinity()});
  };
  const auto path = folder_ / "tone.wav";
  write_bytes(path, wav_bytes(0.5, 0.5));
  audio_item("m1", path, "odd");
  const std::string full = R"({"peaks":[null,0.5],"rms_dbfs":null,"peak_dbfs":null})";
  EXPECT_EQ(analysis("m1"), Answer::value(full));
  EXPECT_EQ(text("SELECT payload_json FROM media_analysis WHERE fingerprint = 'v2:odd'"), full);
  EXPECT_EQ(analysis("m1"), Answer::null());
  EXPECT_EQ(analysis("m1"), Answer::null());
  EXPECT_EQ(decodes_.load(), 1);
}

// Differs from an undecodable file: a decoder that throws gives an error carrying the task's name
// and the exception's text, not null.
TEST_F(MediaAnalysisTest, AFailedWorkerAnswersAnErrorNamingTheTask) {
  replacement_ = [](const std::filesystem::path&) -> std::optional<media::AudioAnalysis> {
    throw std::runtime_error("decoder broke");
  };
  const auto path = folder_ / "tone.wav";
  write_bytes(path, wav_bytes(0.5, 0.5));
  audio_item("m1", path, "sum5");
  EXPECT_EQ(analysis("m1"), Answer::error("the media analysis task failed: decoder broke"));
  EXPECT_EQ(rows(), 0);
  // An exception thrown while the workspace lock is held would poison it for later commands, so
  // the decode has to run without it.
  EXPECT_FALSE(workspace_->poisoned());
}

TEST_F(MediaAnalysisTest, TheArgumentAndTheStatesAreRequired) {
  EXPECT_EQ(err("media_analysis", "{}"),
            "invalid args `media` for command `media_analysis`: command media_analysis missing required key media");
  EXPECT_EQ(err("media_analysis", R"({"media":3})"),
            "invalid args `media` for command `media_analysis`: invalid type: integer `3`, expected a string");
  Dispatcher bare(AppStates{workspace_.get(), &launcher_, &events_, folder_});
  add_decision_commands(bare);
  // The arguments lack media as well, yet the error is about the state, so states are checked
  // before arguments.
  EXPECT_EQ(bare.invoke("media_analysis", json::Value(json::Object{})),
            Answer::error("state not managed for field `joined` on command `media_analysis`"));
}

// Holds a decode open and runs other commands meanwhile, which would block if the analysis kept
// the workspace or a joined lock while decoding.
TEST_F(MediaAnalysisTest, ADecisionViewAnswersWhileALongDecodeRuns) {
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  replacement_ = [&started, released](const std::filesystem::path& p) {
    started.set_value();
    released.wait();
    return ingest::analyse_audio(p);
  };
  const auto path = folder_ / "tone.wav";
  write_bytes(path, wav_bytes(0.5, 0.5));
  std::string d = decision("Held");
  std::string c = candidate(d, "A");
  exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, created_at) VALUES ('m1', '" +
       c + "', '" + path.string() + "', 'sum6', 'AUDIO', 'PRIMARY', 0, 1)");

  std::promise<Answer> answered;
  // Unlike call, this returns before the answer is there, leaving the test thread free to go on
  // during the decode.
  ASSERT_TRUE(dispatcher_->dispatch_command("media_analysis", json::parse(R"({"media":"m1"})").value(),
                                            [&answered](Answer a) { answered.set_value(std::move(a)); }));
  auto answer = answered.get_future();
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The decode is held open: the workspace and every joined lock are free.
  json::Value view = ok("decision_view", R"({"decision":")" + d + R"("})");
  EXPECT_EQ(view.find("candidates")->as_array().size(), 1u);
  // A write goes through as well, not just the read above.
  EXPECT_TRUE(ok("add_candidate", R"({"decision":")" + d + R"(","title":"B"})").is_object());
  EXPECT_TRUE(joined_.received_bytes.lock().ok());
  EXPECT_TRUE(joined_.received_material.lock().ok());
  // A wait of zero only polls. The timeout proves that the decode was still held while the calls
  // above completed.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // answered after all of these
  release.set_value();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Answer a = answer.get();
  EXPECT_EQ(a, Answer::value(media::audio_analysis_json(*ingest::analyse_audio(path))));
  EXPECT_EQ(rows(), 1);
}

TEST_F(MediaAnalysisTest, APoisonedWorkspaceLockAnswersThePoisonText) {
  // The exception leaves the command while held is still alive, and that is what poisons the
  // workspace lock.
  dispatcher_->add({CommandRow{"fail_inside", Runs::task, [](AppStates& s, const Args&) -> Answer {
                                 auto held = s.workspace->lock();
                                 if (held.ok()) throw std::runtime_error("broken");
                                 return Answer::null();
                               }}});
  EXPECT_FALSE(call("fail_inside").ok);
  // No item m1 exists, but the workspace lock is taken before the lookup, so the poison is
  // reported and not null.
  EXPECT_EQ(analysis("m1"), Answer::error(kPoisoned));
}

// Throws while holding the lock, which poisons it.
template <class G>
void poison(G& guarded) {
  // The guard is released while the exception unwinds, which marks the lock. The exception is
  // caught here so that the test can go on with the poisoned state.
  try {
    auto held = guarded.lock();
    ASSERT_TRUE(held.ok());
    throw std::runtime_error("broken");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(guarded.poisoned());
}

TEST_F(MediaAnalysisTest, APoisonedJoinedLockAnswersThePoisonText) {
  poison(joined_.received_bytes);
  EXPECT_EQ(analysis("k1"), Answer::error(kPoisoned));
  // Asked twice because a failed attempt to lock does not clear the poison.
  EXPECT_EQ(analysis("k1"), Answer::error(kPoisoned));
  // A workspace item never reaches the joined state.
  const auto path = folder_ / "tone.wav";
  write_bytes(path, wav_bytes(0.5, 0.5));
  audio_item("m1", path, "sum7");
  EXPECT_TRUE(analysis("m1").ok);
  EXPECT_FALSE(workspace_->poisoned());
}

TEST_F(MediaAnalysisTest, APoisonedNamesOrFolderLockAnswersThePoisonText) {
  {
    // With bytes held for k1, the lookup gets past received_bytes and reaches the other two locks.
    // The guard must be released at the end of this block, since the command takes the same lock.
    auto held = joined_.received_bytes.lock();
    ASSERT_TRUE(held.ok());
    (*held)->held["k1"] = joining::HeldBytes{0, wav_bytes(0.5, 0.5)};
  }
  poison(joined_.received_folder);
  EXPECT_EQ(analysis("k1"), Answer::error(kPoisoned));
  poison(joined_.received_material);
  EXPECT_EQ(analysis("k1"), Answer::error(kPoisoned));
}

// An object may have its keys in any order and carry unknown ones, nested values included; an
// array must hold exactly peaks, RMS and peak, in that order. Whole numbers pass as figures, and
// whitespace around the value is allowed.
TEST_F(MediaAnalysisTest, TheReaderTakesTheFormsOfItsRulesAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool reads;
  };
  const Case cases[] = {
      {R"({"peak_dbfs":-1.0,"x":[1,{"y":2}],"peaks":[0.5],"rms_dbfs":-3.5})", true},
      {" \n\t[[0.5],-3.5,-1.0] \r\n", true},
      {R"({"peaks":[0.5],"rms_dbfs":-3.5,"peak_dbfs":-1})", true},
      {R"({"peaks":[0.5],"rms_dbfs":-3.5,"peak_dbfs":-1.0,"peaks":[0.5]})", false},  // repeated key
      {R"({"peaks":[0.5],"rms_dbfs":-3.5})", false},                                 // missing key
      {R"({"peaks":[0.5],"rms_dbfs":null,"peak_dbfs":-1.0})", false},                // null figure
      {R"({"peaks":[null],"rms_dbfs":-3.5,"peak_dbfs":-1.0})", false},               // null peak
      {R"({"peaks":[0.5],"rms_dbfs":"-3.5","peak_dbfs":-1.0})", false},              // text
      {R"({"peaks":[true],"rms_dbfs":-3.5,"peak_dbfs":-1.0})", false},               // boolean
      {"[[0.5],-3.5]", false},                                                       // two elements
      {"[[0.5],-3.5,-1.0,0]", false},                                                // four elements
      {R"({"peaks":[0.5],"rms_dbfs":-3.5,"peak_dbfs":-1.0} x)", false},              // trailing text
      {"[[0.5],-3.5,-1.0]]", false},                                                 // trailing text
      {"null", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto read = media::read_audio_analysis(c.text);
    EXPECT_EQ(read.ok(), c.reads) << c.text;
    if (read.ok()) {
      // The accepted texts spell the same analysis, and 0.5, -3.5 and -1.0 are exact in binary, so
      // plain equality is enough.
      EXPECT_EQ(read->peaks, std::vector<float>{0.5f}) << c.text;
      EXPECT_EQ(read->rms_dbfs, -3.5f) << c.text;
      EXPECT_EQ(read->peak_dbfs, -1.0f) << c.text;
    }
  }
}

// Figures get the fewest digits that read back as the same float: 0.1f is written 0.1 and not
// 0.10000000149, while whole numbers keep their ".0". The leading x shows that the writer appends
// and does not clear the string.
TEST_F(MediaAnalysisTest, TheWriterAppendsTheShortestRoundTripForms) {
  media::AudioAnalysis a{{0.1f, 1.0f, 0.0f, 3.0e-7f}, -120.0f, -0.5f};
  std::string out = "x";
  media::write_audio_analysis(a, out);
  EXPECT_EQ(out, R"(x{"peaks":[0.1,1.0,0.0,3e-7],"rms_dbfs":-120.0,"peak_dbfs":-0.5})");
  // The text is only about half this long, so the capacity shows that room was reserved up front.
  EXPECT_GE(media::audio_analysis_json(a).capacity(), 128u);
  auto back = media::read_audio_analysis(media::audio_analysis_json(a));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->peaks, a.peaks);
  EXPECT_EQ(media::analysis_cache_key("abc"), "v2:abc");
}

}  // namespace
}  // namespace kestrabel::core::testing
