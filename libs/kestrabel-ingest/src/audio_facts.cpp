/*
 * Probes a sound file with FFmpeg and gathers its duration, sample rate, channel count and tags.
 * audio_facts does the whole job in one call: it builds an I/O context over the open file, opens
 * the container, reads the best audio stream and releases everything before returning. FFmpeg
 * pulls its bytes through read_packet and seek, which get the OpenFile back from the opaque
 * pointer, so the file has to stay open throughout. Tags go through apply_audio_tag, which can
 * also be called on its own.
 */
#include "kestrabel/ingest/audio_facts.hpp"

#include <unistd.h>

#include <charconv>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "kestrabel/ingest/file_kinds.hpp"
#include "kestrabel/ingest/utf8_text.hpp"
#include "kestrabel/ingest/xml_events.hpp"

namespace kestrabel::ingest {

namespace {

constexpr int kProbeBuffer = 65536;

// A failed read becomes an I/O error and a read of zero bytes the end-of-file code, so FFmpeg can
// tell the two apart.
int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* file = static_cast<OpenFile*>(opaque);
  auto n = file->read(std::span<std::uint8_t>(buf, static_cast<std::size_t>(size)));
  if (!n) return AVERROR(EIO);
  if (*n == 0) return AVERROR_EOF;
  return static_cast<int>(*n);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<OpenFile*>(opaque);
  // FFmpeg asks for the size through this same callback; -1 tells it that the size cannot be had.
  if (whence & AVSEEK_SIZE) {
    auto facts = file->facts();
    return facts ? static_cast<std::int64_t>(facts->size) : -1;
  }
  return ::lseek(file->native_handle(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
}

// Gives tag names one spelling for comparison: "initial key" and "Initial_Key" both become
// "INITIALKEY".
std::string normalised_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == ' ' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// from_chars ignores the locale, so the decimal mark is a point: "92.5" gives 92.5, while "92,5"
// stops at the comma and gives none.
std::optional<double> decimal(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void read_tags(const AVDictionary* tags, MediaFacts& facts) {
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(tags, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    apply_audio_tag(facts, e->key, e->value);
  }
}

}  // namespace

void apply_audio_tag(MediaFacts& facts, std::string_view name, std::string_view text) {
  std::string_view value = trim_unicode(text);
  // Blank or ill-formed text is dropped before the name is looked at, so it cannot replace a value
  // already set.
  if (value.empty() || !is_valid_utf8(value)) return;
  std::string key = normalised_name(name);
  if (key == "TITLE") {
    facts.title = std::string(value);
  } else if (key == "ALBUM") {
    facts.album = std::string(value);
  } else if (key == "ARTIST" || key == "ALBUMARTIST") {
    // ARTIST and ALBUMARTIST share one field, and whichever comes first keeps it.
    if (!facts.artist) facts.artist = std::string(value);
  } else if (key == "BPM" || key == "TBPM" || key == "TMPO" || key == "TEMPO") {
    facts.bpm = decimal(value);
  } else if (key == "KEY" || key == "INITIALKEY" || key == "TKEY") {
    facts.key = std::string(value);
  }
}

std::optional<MediaFacts> audio_facts(OpenFile& file, const std::filesystem::path& path) {
  // A file that does not probe is an ordinary outcome, not something to log.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kProbeBuffer));
  if (buffer == nullptr) return std::nullopt;
  AVIOContext* io = avio_alloc_context(buffer, kProbeBuffer, 0, &file, &read_packet, nullptr, &seek);
  if (io == nullptr) {
    // No I/O context has taken the buffer yet, so it is freed directly; from here on it is reached
    // through io->buffer.
    av_free(buffer);
    return std::nullopt;
  }
  AVFormatContext* ctx = avformat_alloc_context();
  if (ctx == nullptr) {
    av_freep(&io->buffer);
    avio_context_free(&io);
    return std::nullopt;
  }
  ctx->pb = io;
  // Marks the I/O context as the caller's, so closing the container leaves it to be freed at the
  // end.
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The extension as written is the probe's hint.
  std::string hint;
  if (auto ext = file_extension(path); ext && !ext->empty()) {
    std::string name = path.filename().string();
    hint = "probe" + name.substr(name.find_last_of('.'));
  }
  std::optional<MediaFacts> out;
  if (avformat_open_input(&ctx, hint.c_str(), nullptr, nullptr) == 0) {
    MediaFacts facts;
    int best = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (best >= 0) {
      const AVStream* stream = ctx->streams[best];
      const AVCodecParameters* par = stream->codecpar;
      if (par->sample_rate > 0) facts.sample_rate = static_cast<std::uint32_t>(par->sample_rate);
      if (par->ch_layout.nb_channels > 0) facts.channels = static_cast<std::uint32_t>(par->ch_layout.nb_channels);
      if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        facts.duration = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
      } else if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        // The container's duration is in units of 1/AV_TIME_BASE, that is microseconds: 2500000
        // gives 2.5 s.
        facts.duration = static_cast<double>(ctx->duration) / AV_TIME_BASE;
      }
      read_tags(av_dict_count(ctx->metadata) > 0 ? ctx->metadata : stream->metadata, facts);
    } else {
      read_tags(ctx->metadata, facts);
    }
    // A container that opens but yields no fact gives the same result as one that does not open.
    if (facts.duration || facts.sample_rate || facts.channels || facts.bpm || facts.title ||
        facts.artist || facts.album || facts.key) {
      out = std::move(facts);
    }
    avformat_close_input(&ctx);
  } else {
    // A failed avformat_open_input has already freed the context and set ctx to null, which makes
    // this call do nothing.
    avformat_free_context(ctx);
  }
  // Freed after the container, which reads through it, and by way of io->buffer because FFmpeg may
  // have swapped the buffer.
  av_freep(&io->buffer);
  avio_context_free(&io);
  return out;
}

}  // namespace kestrabel::ingest
