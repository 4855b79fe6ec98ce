/*
 * Answers a request for a media item's audio analysis from a cached row when there is one, and
 * otherwise decodes the file and caches the result. An item is looked up in the workspace first
 * and then among a joined session's material. The workspace lock is taken in short holds, never
 * across the session's locks or the decoding.
 */
#include "kestrabel/core/media/media_analysis.hpp"

#include <utility>

#include "handler_kit.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/ingest/json_forms.hpp"
#include "kestrabel/store/media.hpp"

namespace kestrabel::core::media {

namespace {

constexpr std::string_view kTask = "the media analysis task";

// Built once, on first use, and shared by later reads. The field names must match what the writer
// puts out, or cached rows stop reading.
const json::RecordForm<AudioAnalysis>& analysis_form() {
  static const auto form = json::RecordForm<AudioAnalysis>::record(
      "AudioAnalysis", {json::field<&AudioAnalysis::peaks>("peaks"), json::field<&AudioAnalysis::rms_dbfs>("rms_dbfs"),
                        json::field<&AudioAnalysis::peak_dbfs>("peak_dbfs")});
  return form;
}

// The cached payload under `key`, in one hold of the workspace lock.
Result<std::optional<std::string>> cached_payload(WorkspaceState& workspace, const std::string& key) {
  KESTRABEL_TRY(auto held, workspace.lock());
  return kit::text_of(store::load_media_analysis(held.store(), key));
}

// Answers with JSON text. The text null stands for an unknown item, a cached row that does not
// read and a file that gives no analysis; errors are kept for failing locks, store calls and the
// task itself.
Result<std::string> analysis_answer(AppStates& states, WorkspaceState& workspace, joining::JoinedState& joined,
                                    const std::string& media) {
  std::filesystem::path path;
  std::string key;
  std::optional<std::string> cached;
  bool in_workspace = false;
  {
    // (1) the media item and its cached row, in one hold.
    KESTRABEL_TRY(auto held, workspace.lock());
    KESTRABEL_TRY(auto item, kit::text_of(store::load_checksummed_media(held.store(), media)));
    if (item) {
      in_workspace = true;
      path = std::filesystem::path(item->path);
      // Keyed by checksum rather than by media id, so items with the same content share one row.
      key = analysis_cache_key(item->checksum);
      KESTRABEL_TRY(cached, kit::text_of(store::load_media_analysis(held.store(), key)));
    }
  }
  if (!in_workspace) {
    // Material of a joined session: its locks, one at a time, with the
    // workspace lock released; then (2) the cached row.
    KESTRABEL_TRY(auto material, joining::joined_material_path(joined, media));
    if (!material) return std::string("null");
    path = std::move(*material);
    // Received material is named by its content hash, as copy_held_file checks, so its key takes
    // the checksum's place.
    key = analysis_cache_key(media);
    KESTRABEL_TRY(cached, cached_payload(workspace, key));
  }
  if (cached) {
    // Never decoded again: the row answers, or null when it does not read.
    auto read = read_audio_analysis(*cached);
    // The unreadable row is left as it is, so later requests get null too for as long as the key
    // stays the same.
    if (!read) return std::string("null");
    return audio_analysis_json(read.value());
  }
  std::function<std::optional<AudioAnalysis>(const std::filesystem::path&)> analyse = ingest::analyse_audio;
  // A registered analyser takes the place of the default one, but only if its function is set;
  // calling an empty std::function would throw.
  if (const auto* analyser = states.state<AudioAnalyser>(); analyser != nullptr && analyser->analyse) {
    analyse = analyser->analyse;
  }
  // No lock is held while the file is decoded.
  KESTRABEL_TRY(std::optional<AudioAnalysis> analysis,
                run_blocking(states, kTask, [analyse, path] { return analyse(path); }));
  // Nothing is stored in this case, so the next request decodes the file again.
  if (!analysis) return std::string("null");
  std::string payload = audio_analysis_json(*analysis);
  {
    // (3) the upsert.
    KESTRABEL_TRY(auto held, workspace.lock());
    // Two requests may both miss the cache and decode the same file; as an upsert, the later store
    // replaces the row instead of failing.
    KESTRABEL_TRY_VOID(kit::text_of(store::store_media_analysis(held.store(), key, payload)));
  }
  return payload;
}

}  // namespace

void write_audio_analysis(const AudioAnalysis& analysis, std::string& out) {
  json::Writer w;
  ingest::write_audio_analysis(w, analysis);
  out += w.text();
}

std::string audio_analysis_json(const AudioAnalysis& analysis) {
  std::string out;
  out.reserve(128);
  write_audio_analysis(analysis, out);
  return out;
}

json::Read<AudioAnalysis> read_audio_analysis(std::string_view text) {
  return json::read_body_with(text, [](json::Source& src) { return json::read_record(src, analysis_form()); });
}

// The checksum ab12 gives v2:ab12. Changing the prefix makes existing rows unreachable, so every
// file is decoded afresh.
std::string analysis_cache_key(std::string_view checksum_or_key) {
  std::string key = "v2:";
  key += checksum_or_key;
  return key;
}

namespace {

// The states the command takes, "state" then "joined", or the dispatcher's
// unregistered-state text.
Result<joining::JoinedState*> take_states(AppStates& states, std::string_view command) {
  // Both callers dereference states.workspace without another check, so this test has to come
  // before them.
  if (states.workspace == nullptr) return fail(unregistered_state("state", command));
  auto* joined = states.state<joining::JoinedState>();
  if (joined == nullptr) return fail(unregistered_state("joined", command));
  return joined;
}

Answer answer_of(Result<std::string> reply) {
  if (!reply) return Answer::error(std::move(reply).error());
  return Answer::value(std::move(reply).value());
}

}  // namespace

// The same work as the command below, for callers that have a media id but no Args; the command
// name used in error texts is therefore fixed.
Answer media_analysis_work(AppStates& states, const std::string& media) {
  auto joined = take_states(states, "media_analysis");
  if (!joined) return Answer::error(std::move(joined).error());
  return answer_of(analysis_answer(states, *states.workspace, *joined.value(), media));
}

Answer media_analysis(AppStates& states, const Args& args) {
  KESTRABEL_TRY(joining::JoinedState * joined, take_states(states, args.command()));
  KESTRABEL_TRY(std::string media, args.text("media"));
  return answer_of(analysis_answer(states, *states.workspace, *joined, media));
}

}  // namespace kestrabel::core::media
