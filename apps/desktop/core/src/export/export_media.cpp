/*
 * Prepares the audio waveforms of a report. Cached analyses are looked up by checksum, the audio
 * files left over become jobs, a group of threads analyses them, and the new results go back into
 * the cache and into the waveform list. Only the first and last steps need a store connection, so
 * the caller can leave the workspace unlocked during the slow analysis. Videos are counted as jobs
 * and in the progress, but yield no pictures.
 */
#include "kestrabel/core/export/export_media.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "kestrabel/core/export/export_run.hpp"
#include "kestrabel/store/media.hpp"

namespace kestrabel::core::exports {

using store::MediaKind;

std::vector<Waveform> find_cached_waveforms(store::Connection& connection,
                                            const std::vector<store::Candidate>& candidates) {
  std::vector<Waveform> found;
  for (const auto& candidate : candidates) {
    for (const auto& item : candidate.media) {
      // A file that has gone missing still shows its cached waveform.
      if (item.kind != MediaKind::Audio || !item.checksum) continue;
      auto payload = store::load_media_analysis(connection, media::analysis_cache_key(*item.checksum));
      // The first test catches a failed read, the second an absent entry. Either way, as with an
      // unreadable payload below, the file counts as uncached and select_media_jobs can queue it
      // for a new analysis.
      if (!payload || !payload.value()) continue;
      auto analysis = media::read_audio_analysis(*payload.value());
      if (!analysis) continue;
      found.emplace_back(item.path, std::move(analysis.value().peaks));
    }
  }
  return found;
}

MediaJobs select_media_jobs(const std::vector<store::Candidate>& candidates, const std::vector<Waveform>& cached) {
  MediaJobs jobs;
  for (const auto& candidate : candidates) {
    for (const auto& item : candidate.media) {
      if (item.kind == MediaKind::Video && !item.missing) jobs.stills.push_back(item.path);
    }
  }
  for (const auto& candidate : candidates) {
    for (const auto& item : candidate.media) {
      // A missing file cannot be analysed, and one without a checksum has no cache key to store
      // the result under.
      if (item.kind != MediaKind::Audio || item.missing || !item.checksum) continue;
      // Matched by path, because a Waveform holds a path and peaks but no fingerprint.
      const bool is_cached = std::any_of(cached.begin(), cached.end(),
                                         [&item](const Waveform& waveform) { return waveform.first == item.path; });
      if (!is_cached) jobs.audio.push_back({item.path, media::analysis_cache_key(*item.checksum)});
    }
  }
  return jobs;
}

// Gives no more workers than jobs, and at least one: 8 processors with 3 jobs give 3, and with no
// jobs 1. An unknown count of 0 is taken as 4, so 10 jobs then get 4.
unsigned media_worker_count(std::size_t total, unsigned processors) {
  const std::size_t reported = processors == 0 ? 4 : processors;
  return static_cast<unsigned>(std::max<std::size_t>(1, std::min(reported, total)));
}

namespace {

// Shared by the workers of one media task.
struct MediaTask {
  // Jobs, analyser and states are held by reference and must outlive the workers.
  // prepare_export_media ensures this by joining the threads before it returns.
  MediaTask(const MediaJobs& all, const Analyse& analyser, AppStates& app)
      : jobs(all), analyse(analyser), states(app), total(all.stills.size() + all.audio.size()) {}
  const MediaJobs& jobs;
  const Analyse& analyse;
  AppStates& states;
  const std::size_t total;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::mutex stills_lock;
  std::vector<Picture> pictures;
  std::mutex analysis_lock;
  std::vector<NewAnalysis> analyses;
  std::mutex failure_lock;
  std::optional<std::string> failure;
};

void export_media_worker(MediaTask& task) {
  while (true) {
    // The atomic step hands each worker a different index, so no job is done twice and the job
    // lists need no lock.
    const std::size_t i = task.next.fetch_add(1);
    if (i >= task.total) return;
    if (i < task.jobs.stills.size()) {
      // A still job produces no picture.
      std::lock_guard held(task.stills_lock);
    } else {
      // Indexes run through the stills first and then the audio: with 2 stills, index 3 is audio
      // job 1.
      const AudioJob& job = task.jobs.audio[i - task.jobs.stills.size()];
      // An analyser that returns nothing leaves the file without a waveform; the job still counts
      // as finished.
      if (auto analysis = task.analyse(std::filesystem::path(job.path))) {
        std::lock_guard held(task.analysis_lock);
        task.analyses.push_back({job.path, job.fingerprint, std::move(*analysis)});
      }
    }
    // fetch_add returns the old value, hence the + 1. Each job reports a different number, but two
    // workers may emit theirs in either order.
    const std::size_t done = task.finished.fetch_add(1) + 1;
    emit_export_progress(task.states, "media", done, task.total);
  }
}

}  // namespace

Result<PreparedMedia> prepare_export_media(AppStates& states, const MediaJobs& jobs, const Analyse& analyse,
                                           std::optional<unsigned> processors) {
  // The caller's analyser comes first, then one registered in the states, then
  // ingest::analyse_audio.
  Analyse analyser = analyse;
  if (!analyser) {
    if (const auto* registered = states.state<media::AudioAnalyser>(); registered != nullptr && registered->analyse) {
      analyser = registered->analyse;
    } else {
      analyser = ingest::analyse_audio;
    }
  }
  MediaTask task(jobs, analyser, states);
  const unsigned workers = media_worker_count(task.total, processors.value_or(std::thread::hardware_concurrency()));
  // An exception leaving a thread's function would end the process, so it is kept as text. The
  // first one caught is kept; the other workers go on, and the whole task fails afterwards.
  auto run = [&task] {
    try {
      export_media_worker(task);
    } catch (const std::exception& e) {
      std::lock_guard held(task.failure_lock);
      if (!task.failure) task.failure = std::string("a media worker failed: ") + e.what();
    } catch (...) {
      std::lock_guard held(task.failure_lock);
      if (!task.failure) task.failure = "a media worker failed";
    }
  };
  {
    // This block sets the lifetime: a jthread joins when destroyed, so after the closing brace no
    // worker runs and the results can be read without locks.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    try {
      for (unsigned w = 0; w < workers; ++w) threads.emplace_back(run);
    } catch (const std::system_error& e) {
      // The started workers finish the jobs; the task still fails.
      std::lock_guard held(task.failure_lock);
      task.failure = std::string("a media worker could not be started: ") + e.what();
    }
  }
  if (task.failure) return fail(std::move(*task.failure));
  return PreparedMedia{std::move(task.pictures), std::move(task.analyses)};
}

void store_new_analyses(store::Connection& connection, const std::vector<NewAnalysis>& analyses,
                        std::vector<Waveform>& waveforms) {
  for (const auto& added : analyses) {
    // A failed write only loses the cached copy.
    (void)store::store_media_analysis(connection, added.fingerprint, media::audio_analysis_json(added.analysis));
    // Added whether or not the write succeeded, so the current report still shows the waveform.
    waveforms.emplace_back(added.path, added.analysis.peaks);
  }
}

}  // namespace kestrabel::core::exports
