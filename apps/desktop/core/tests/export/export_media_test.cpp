// The media of pdf exports: cached waveforms, the jobs, the workers and their
// "media" events, and the analyses put back into the cache.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core_fixture.hpp"
#include "kestrabel/core/export/export_media.hpp"
#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/core/export/report_printer.hpp"
#include "kestrabel/store/media.hpp"

namespace kestrabel::core {
namespace {

namespace fs = std::filesystem;
using exports::MediaJobs;
using testing::CoreTest;

// Registers a fake analyser and a fake printer as states, so a pdf run goes through
// render_document without decoding sound or printing pages. run_pdf returns the stages and leaves
// the media counts of the latest run in media_.
class ExportMediaTest : public CoreTest {
 protected:
  void SetUp() override {
    // The base goes first, because dispatcher_ is used below to register the two fakes.
    CoreTest::SetUp();
    // Files named "broken" do not decode.
    analyser_.analyse = [this](const fs::path& path) -> std::optional<media::AudioAnalysis> {
      // Counted before the name is checked, so failed attempts count too.
      analysed_.fetch_add(1);
      if (path.string().find("broken") != std::string::npos) return std::nullopt;
      return media::AudioAnalysis{{0.25f, 0.5f}, -12.0f, -3.0f};
    };
    dispatcher_->states().manage(analyser_);
    printer_.print = [this](AppStates& states, const std::string&, const fs::path& waiting) -> Result<void> {
      // The "page" stage in the expected lists is sent from here. It goes out before the failure
      // check, so a failed print still reports it.
      exports::emit_export_progress(states, "page", 0, 0);
      if (fail_print_) {
        // Something is written before failing, so that a test can tell whether the run removes it.
        std::ofstream(waiting) << "%PDF-partial";
        return fail(std::string("Error writing to file: No space left on device"));
      }
      std::ofstream(waiting) << "%PDF-1.4";
      return ok_result;
    };
    dispatcher_->states().manage(printer_);
  }
  // A media item at folder/m/<name>; the file exists unless it is missing.
  void media(const std::string& candidate, const std::string& id, const std::string& name, const std::string& kind,
             const std::string& checksum, int missing = 0) {
    fs::create_directories(folder_ / "m");
    const std::string path = (folder_ / "m" / name).string();
    if (missing == 0) std::ofstream(path) << "bytes";
    // checksum goes into the statement as it is, so callers pass it with its SQL quotes, as in
    // 'c1', or pass NULL. The position is the number of rows already there, which puts each new
    // item after the earlier ones.
    exec("INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, created_at, missing) "
         "VALUES ('" + id + "', '" + candidate + "', '" + path + "', " + checksum + ", '" + kind + "', 'PRIMARY', " +
         std::to_string(count("SELECT COUNT(*) FROM media_items")) + ", 1, " + std::to_string(missing) + ")");
  }
  // The stages of a pdf run, the "media" events as done/total in order.
  std::vector<std::string> run_pdf(const std::string& decision) {
    // The recorder keeps events from earlier runs, so reading starts at the count taken before
    // this one.
    const std::size_t from = events_.events().size();
    ok("render_document", R"({"decision":")" + decision + R"(","format":"pdf"})");
    std::vector<std::string> stages;
    std::vector<std::string> media;
    const auto all = events_.events();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].name != "export_progress") continue;
      json::Value v = json::parse(all[i].payload).value();
      const std::string stage = v.find("stage")->as_string();
      if (stage == "media") {
        media.push_back(std::to_string(v.find("done")->as_unsigned()) + "/" +
                        std::to_string(v.find("total")->as_unsigned()));
        // Media events in a row become one stage entry; a second entry would appear only if
        // another stage came between them.
        if (stages.empty() || stages.back() != "media") stages.push_back("media");
      } else {
        stages.push_back(stage);
      }
    }
    // Workers may report in any order, so the counts are sorted before comparing. The sort is by
    // text, which suits totals below ten: "10/12" would come before "2/12".
    std::sort(media.begin(), media.end());
    media_ = media;
    return stages;
  }
  media::AudioAnalyser analyser_;
  exports::ReportPrinter printer_;
  // Atomic because the analyser can be called from several workers at once.
  std::atomic<int> analysed_{0};
  bool fail_print_ = false;
  std::vector<std::string> media_;
};

TEST_F(ExportMediaTest, UncachedAudioIsAnalysedOnceAndCached) {
  const std::string d = decision("Sounds");
  const std::string a = candidate(d, "Alpha");
  const std::string b = candidate(d, "Beta");
  media(a, "v1", "one.mp4", "VIDEO", "'cv1'");
  media(a, "s1", "one.wav", "AUDIO", "'c1'");
  media(b, "v2", "two.mp4", "VIDEO", "NULL");
  media(b, "s2", "two.wav", "AUDIO", "'c2'");
  media(b, "s3", "three.wav", "AUDIO", "'c3'");

  EXPECT_EQ(run_pdf(d), (std::vector<std::string>{"reading", "media", "composing", "page", "done"}));
  // Three sounds and two videos make five jobs. The video without a checksum is counted as well.
  EXPECT_EQ(media_, (std::vector<std::string>{"1/5", "2/5", "3/5", "4/5", "5/5"}));
  EXPECT_EQ(analysed_.load(), 3);
  // The cache key is "v2:" followed by the checksum, so c1 is kept under v2:c1.
  EXPECT_EQ(count("SELECT COUNT(*) FROM media_analysis WHERE fingerprint IN ('v2:c1', 'v2:c2', 'v2:c3')"), 3);

  // Now cached: only the two videos are work.
  EXPECT_EQ(run_pdf(d), (std::vector<std::string>{"reading", "media", "composing", "page", "done"}));
  EXPECT_EQ(media_, (std::vector<std::string>{"1/2", "2/2"}));
  // Still 3 after the second run, so the sounds came from the cache.
  EXPECT_EQ(analysed_.load(), 3);
}

TEST_F(ExportMediaTest, UndecodableAudioCountsButIsNotCached) {
  const std::string d = decision();
  const std::string a = candidate(d, "Alpha");
  media(a, "s1", "broken.wav", "AUDIO", "'cb'");
  EXPECT_EQ(run_pdf(d), (std::vector<std::string>{"reading", "media", "composing", "page", "done"}));
  // A failed analysis still moves the count on, so the progress reaches its total.
  EXPECT_EQ(media_, (std::vector<std::string>{"1/1"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM media_analysis"), 0);
  // Audio without a checksum or marked missing is no work: no media event.
  exec("DELETE FROM media_items");
  media(a, "s2", "plain.wav", "AUDIO", "NULL");
  media(a, "s3", "gone.wav", "AUDIO", "'cg'", 1);
  EXPECT_EQ(run_pdf(d), (std::vector<std::string>{"reading", "composing", "page", "done"}));
}

TEST_F(ExportMediaTest, FailedPrintLeavesNoPartialPdf) {
  const std::string d = decision();
  fail_print_ = true;
  EXPECT_EQ(err("render_document", R"({"decision":")" + d + R"(","format":"pdf"})"),
            "Error writing to file: No space left on device");
  std::error_code ignored;
  // is_empty answers false when the folder cannot be read, so this needs the exports folder to
  // exist and to hold nothing.
  EXPECT_TRUE(fs::is_empty(folder_ / "exports", ignored));
  EXPECT_NE(events_.events().back().payload.find("\"page\""), std::string::npos);  // no "done"
}

TEST_F(ExportMediaTest, CachedWaveformsAndJobSelection) {
  const std::string d = decision();
  const std::string a = candidate(d, "Alpha");
  media(a, "s1", "kept.wav", "AUDIO", "'ck'", 1);   // cached, now missing: keeps its waveform
  media(a, "s2", "bad.wav", "AUDIO", "'cbad'");     // cached payload that does not read
  media(a, "s3", "twice.wav", "AUDIO", "'ct1'");
  media(a, "s4", "twice.wav", "AUDIO", "'ct2'");    // same path, both uncached: two jobs
  media(a, "v1", "gone.mp4", "VIDEO", "NULL", 1);
  // The rows are written straight into the cache table. One payload reads back as a waveform, the
  // other is not JSON.
  exec("INSERT INTO media_analysis (fingerprint, payload_json, analysed_at) VALUES "
       "('v2:ck', '{\"peaks\":[0.5],\"rms_dbfs\":-1.0,\"peak_dbfs\":0.0}', 1), ('v2:cbad', 'not json', 1)");
  // The store is reached through the held lock, so it stays held for the rest of the test.
  auto held = workspace_->lock();
  ASSERT_TRUE(held.ok());
  auto candidates = store::load_candidates(held.value().store(), d).value();
  auto cached = exports::find_cached_waveforms(held.value().store(), candidates);
  // The unreadable payload is passed over without an error, and its item becomes a job below.
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(fs::path(cached[0].first).filename(), "kept.wav");
  EXPECT_EQ(cached[0].second, std::vector<float>{0.5f});
  MediaJobs jobs = exports::select_media_jobs(candidates, cached);
  EXPECT_TRUE(jobs.stills.empty());
  // Four sounds less the cached one leave three jobs. The missing video gives no still.
  ASSERT_EQ(jobs.audio.size(), 3u);
  EXPECT_EQ(fs::path(jobs.audio[0].path).filename(), "bad.wav");
  EXPECT_EQ(jobs.audio[1].fingerprint, "v2:ct1");
  EXPECT_EQ(jobs.audio[2].fingerprint, "v2:ct2");

  std::vector<exports::Waveform> waveforms = cached;
  // One call does two things: it writes the analysis to the cache under its fingerprint and adds
  // its path and peaks to waveforms.
  exports::store_new_analyses(held.value().store(), {{"twice.wav", "v2:ct1", {{0.1f}, -2.0f, -1.0f}}}, waveforms);
  ASSERT_EQ(waveforms.size(), 2u);
  EXPECT_EQ(waveforms[1].first, "twice.wav");  // appended as given
  // The peak is written as 0.1, the short form of the float; printed as a double it would be
  // 0.10000000149011612.
  EXPECT_EQ(store::load_media_analysis(held.value().store(), "v2:ct1").value(),
            std::optional<std::string>(R"({"peaks":[0.1],"rms_dbfs":-2.0,"peak_dbfs":-1.0})"));
}

TEST(ExportMediaWorkers, CountFollowsJobsAndProcessors) {
  struct Case {
    std::size_t total;
    unsigned processors;
    unsigned workers;
  };
  // Workers are limited by both jobs and processors: 16 jobs on 8 processors give 8, one job gives
  // 1. Zero processors, which the standard library reports when it cannot tell, counts as 4, so 2
  // jobs then give 2. No jobs still give 1.
  for (const Case& c : {Case{1, 8, 1}, Case{16, 8, 8}, Case{16, 0, 4}, Case{2, 0, 2}, Case{0, 8, 1}}) {
    EXPECT_EQ(exports::media_worker_count(c.total, c.processors), c.workers) << c.total << " " << c.processors;
  }
}

TEST(ExportMediaWorkers, EveryJobIsTakenOnceAcrossWorkers) {
  AppStates states{};
  MediaJobs jobs;
  for (int i = 0; i < 40; ++i) jobs.audio.push_back({"/a/" + std::to_string(i), "v2:" + std::to_string(i)});
  std::atomic<int> calls{0};
  auto prepared = exports::prepare_export_media(
      states, jobs,
      [&calls](const fs::path&) {
        calls.fetch_add(1);
        return std::optional<media::AudioAnalysis>(media::AudioAnalysis{{}, 0.0f, 0.0f});
      },
      8u);
  ASSERT_TRUE(prepared.ok());
  // The total alone could hide one job taken twice and another skipped; the check for equal
  // neighbours in the sorted fingerprints rules that out.
  EXPECT_EQ(calls.load(), 40);
  std::vector<std::string> seen;
  for (const auto& a : prepared.value().analyses) seen.push_back(a.fingerprint);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.size(), 40u);

  // An exception that escapes a std::thread ends the process, so a worker's throw has to come back
  // as an error of the whole call.
  auto failed = exports::prepare_export_media(
      states, jobs, [](const fs::path&) -> std::optional<media::AudioAnalysis> { throw std::runtime_error("boom"); },
      2u);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "a media worker failed: boom");
}

}  // namespace
}  // namespace kestrabel::core
