#pragma once

// The media of a pdf export: waveforms from the media analysis cache, the
// audio files still to analyse on a few worker threads (each job sending a
// "media" progress event), and the new analyses put back into the cache.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/media/media_analysis.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::core::exports {

using Waveform = std::pair<std::string, std::vector<float>>;
using Picture = std::pair<std::string, std::vector<std::uint8_t>>;

struct AudioJob {
  std::string path;
  std::string fingerprint;
};

struct NewAnalysis {
  std::string path;
  std::string fingerprint;
  media::AudioAnalysis analysis;
};

struct MediaJobs {
  std::vector<std::string> stills;  // video paths
  std::vector<AudioJob> audio;
};

struct PreparedMedia {
  std::vector<Picture> pictures;  // a still job produces none
  std::vector<NewAnalysis> analyses;
};

using Analyse = std::function<std::optional<media::AudioAnalysis>(const std::filesystem::path&)>;

// Waveforms of the audio items whose analysis the cache holds, in candidate
// and media order. A failed lookup or an unreadable payload is passed over.
std::vector<Waveform> find_cached_waveforms(store::Connection& connection,
                                            const std::vector<store::Candidate>& candidates);

MediaJobs select_media_jobs(const std::vector<store::Candidate>& candidates, const std::vector<Waveform>& cached);

// The processors reported (0 when none), at most `total`, at least 1; 4 when
// none are reported.
unsigned media_worker_count(std::size_t total, unsigned processors);

// Runs the jobs on media_worker_count(total, hardware_concurrency) threads.
// `analyse` defaults to the registered AudioAnalyser, else ingest's.
Result<PreparedMedia> prepare_export_media(AppStates& states, const MediaJobs& jobs, const Analyse& analyse = {},
                                           std::optional<unsigned> processors = std::nullopt);

// Stores each analysis under its fingerprint and appends its waveform, stored
// or not.
void store_new_analyses(store::Connection& connection, const std::vector<NewAnalysis>& analyses,
                        std::vector<Waveform>& waveforms);

}  // namespace kestrabel::core::exports
