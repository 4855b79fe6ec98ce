/*
 * Reads a sound file's duration, sample rate, channel count and tags from its container.
 * audio_facts opens the container through AvInput, settles on one audio stream, takes its figures,
 * then hands the tags one by one to apply_audio_tag, which matches names regardless of ASCII case,
 * spaces and underscores. A field stays unset when the container does not tell it, and a result
 * with no field set is returned as none.
 */
#include "kestrabel/ingest/audio/audio_facts.hpp"

#include <charconv>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

#include "audio/av_input.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/ingest/text/xml_events.hpp"

namespace kestrabel::ingest {

namespace {

// Both "album_artist" and "Album Artist" become "ALBUMARTIST"; bytes outside a to z pass through
// unchanged.
std::string normalised_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// The whole text must be a number: "128.5" gives 128.5, while "128 bpm" has characters left over
// and gives none.
std::optional<double> decimal(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void read_tags(const AVDictionary* tags, MediaFacts& facts) {
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry back
  // moves on to the next.
  while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    apply_audio_tag(facts, e->key, e->value);
  }
}

// The default track. Some containers (FLAC, MP3) tell a stream's rate and
// channels only from its first packets, and the container's ranking skips
// such streams: then the first packets are read (within the probe's own
// bounds) and the ranking is asked again.
int default_audio_stream(AVFormatContext* ctx) {
  int best = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (best >= 0) return best;
  bool audio = false;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = true;
  }
  // With no audio stream listed, the extra packet reading is skipped.
  if (!audio || avformat_find_stream_info(ctx, nullptr) < 0) return -1;
  return av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

}  // namespace

void apply_audio_tag(MediaFacts& facts, std::string_view name, std::string_view text) {
  std::string_view value = trim_unicode(text);
  if (value.empty() || !is_valid_utf8(value)) return;
  std::string key = normalised_name(name);
  if (key == "TITLE") {
    facts.title = std::string(value);
  } else if (key == "ALBUM") {
    facts.album = std::string(value);
  } else if (key == "ARTIST" || key == "ALBUMARTIST") {
    // The first artist or album artist tag wins; for the other fields a later tag replaces an
    // earlier one.
    if (!facts.artist) facts.artist = std::string(value);
  } else if (key == "BPM" || key == "TBPM" || key == "TMPO" || key == "TEMPO") {
    facts.bpm = decimal(value);
  } else if (key == "KEY" || key == "INITIALKEY" || key == "TKEY") {
    facts.key = std::string(value);
  }
}

std::optional<MediaFacts> audio_facts(OpenFile& file, const std::filesystem::path& path) {
  auto input = AvInput::open(file, path);
  if (!input) return std::nullopt;
  AVFormatContext* ctx = input->format();
  MediaFacts facts;
  int best = default_audio_stream(ctx);
  if (best >= 0) {
    const AVStream* stream = ctx->streams[best];
    const AVCodecParameters* par = stream->codecpar;
    if (par->sample_rate > 0) facts.sample_rate = static_cast<std::uint32_t>(par->sample_rate);
    if (par->ch_layout.nb_channels > 0) facts.channels = static_cast<std::uint32_t>(par->ch_layout.nb_channels);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      // Stream durations count time_base ticks: 441000 ticks of 1/44100 s make 10 s.
      facts.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
      facts.duration = static_cast<double>(ctx->duration) / AV_TIME_BASE;
    }
    // The stream's tags are read only when the container has none, so the two sets are not mixed.
    read_tags(av_dict_count(ctx->metadata) > 0 ? ctx->metadata : stream->metadata, facts);
  } else {
    read_tags(ctx->metadata, facts);
  }
  if (facts.duration || facts.sample_rate || facts.channels || facts.bpm || facts.title ||
      facts.artist || facts.album || facts.key) {
    return facts;
  }
  return std::nullopt;
}

}  // namespace kestrabel::ingest
