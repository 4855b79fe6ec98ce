#pragma once

// The window command media_analysis {media} and the JSON form of
// an AudioAnalysis.
//
// The JSON form, as written: one compact object with exactly the keys
// "peaks" (array), "rms_dbfs" and "peak_dbfs", in this order; every number a
// 32-bit float in its shortest round-trip text, an integral value keeping
// ".0" (-120.0), a value that is not finite null (inside "peaks" too). The
// writing is ingest's write_audio_analysis (the foundation's writer), the
// one writer of this form.
//
// As read: an object whose three keys come in any order, others skipped
// whatever their value, each of the three exactly once; or an array of
// exactly three elements in that order; numbers only where a float is
// expected (null, text and booleans refused); white space around the value
// and nothing after it.
//
// The command answers the analysis of a workspace media item (by its
// recorded checksum) or of a joined session's material (by its key),
// computed once per content and cached in the workspace's media_analysis
// table under "v2:" + checksum or key. It runs as a task: decoding runs on
// the blocking pool, and the workspace lock is never held across decoding
// nor across a lock of the joined state.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/ingest/audio/audio_analysis.hpp"

namespace kestrabel::core::media {

using ingest::AudioAnalysis;

// Appends the JSON form of `analysis` to `out`.
void write_audio_analysis(const AudioAnalysis& analysis, std::string& out);
// The JSON form in a fresh buffer of 128 bytes' starting capacity (the
// report export's serialiser).
std::string audio_analysis_json(const AudioAnalysis& analysis);
// An analysis read from a whole text by the rules above, or the reader's
// refusal.
json::Read<AudioAnalysis> read_audio_analysis(std::string_view text);

// The cache key of a content: "v2:" + the checksum the workspace holds, or
// + the material key of a joined session.
std::string analysis_cache_key(std::string_view checksum_or_key);

// The analyser the command runs on a blocking worker. Registered with
// AppStates::manage, it replaces ingest::analyse_audio (tests hold a decode
// open with it, or hand the store an analysis of their own).
struct AudioAnalyser {
  std::function<std::optional<AudioAnalysis>(const std::filesystem::path&)> analyse;
};

// media_analysis_work: the command's body for one `media` argument. The
// answer is the analysis's JSON text, null, or an error text.
Answer media_analysis_work(AppStates& states, const std::string& media);

// The handler of media_analysis {media} (media/commands.hpp); it takes the
// workspace ("state") and the joined-session state ("joined"), in that
// order, before the argument.
Answer media_analysis(AppStates& states, const Args& args);

}  // namespace kestrabel::core::media
