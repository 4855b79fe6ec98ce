#include "kestrabel/ingest/audio/audio_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "audio/av_input.hpp"

namespace kestrabel::ingest {

namespace {

std::uint64_t saturating_count(double v) {
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (!(v < kLimit)) return std::numeric_limits<std::uint64_t>::max();
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

float dbfs(double level) {
  if (level <= static_cast<double>(1e-9f)) return SILENCE_FLOOR_DBFS;
  return 20.0f * std::log10(static_cast<float>(level));
}

// The gated level: the mean power of the windows above both gates, or the
// plain root mean square when no window passes them.
double gated_level(const std::vector<double>& windows, double sum, std::uint64_t samples) {
  double audible_sum = 0;
  std::uint64_t audible = 0;
  for (double m : windows) {
    if (m > ABSOLUTE_GATE) {
      audible_sum += m;
      ++audible;
    }
  }
  if (audible > 0) {
    double threshold = RELATIVE_GATE * (audible_sum / static_cast<double>(audible));
    double selected_sum = 0;
    std::uint64_t selected = 0;
    for (double m : windows) {
      if (m > ABSOLUTE_GATE && m > threshold) {
        selected_sum += m;
        ++selected;
      }
    }
    if (selected > 0) return std::sqrt(selected_sum / static_cast<double>(selected));
  }
  return std::sqrt(sum / static_cast<double>(samples));
}

}  // namespace

void AudioMeter::block_format(std::uint32_t sample_rate, std::uint32_t channels) {
  if (window_length_ != 0) return;
  double frames = std::floor(static_cast<double>(sample_rate) * LEVEL_WINDOW_SECONDS);
  window_length_ = saturating_count(frames * static_cast<double>(std::max(channels, 1u)));
}

void AudioMeter::add(std::span<const float> samples) {
  for (float x : samples) {
    float a = std::fabs(x);
    // Comparisons with a NaN are false, so a NaN raises no maximum.
    if (a > block_max_) block_max_ = a;
    if (++block_count_ == PEAK_BLOCK_SAMPLES) {
      blocks_.push_back(block_max_);
      block_max_ = 0;
      block_count_ = 0;
    }
    if (a > peak_) peak_ = a;
    double square = static_cast<double>(x) * static_cast<double>(x);
    sum_ += square;
    window_sum_ += square;
    ++samples_;
    ++window_count_;
    if (window_length_ != 0 && window_count_ == window_length_) {
      windows_.push_back(window_sum_ / static_cast<double>(window_length_));
      window_sum_ = 0;
      window_count_ = 0;
    }
  }
}

std::optional<AudioAnalysis> AudioMeter::finish() {
  // A partly filled block counts; a partly filled window does not.
  if (block_count_ > 0) {
    blocks_.push_back(block_max_);
    block_max_ = 0;
    block_count_ = 0;
  }
  if (blocks_.empty() || samples_ == 0) return std::nullopt;
  AudioAnalysis out;
  out.rms_dbfs = dbfs(gated_level(windows_, sum_, samples_));
  out.peak_dbfs = dbfs(static_cast<double>(peak_));
  out.peaks = envelope_of(blocks_);
  return out;
}

std::vector<float> envelope_of(const std::vector<float>& blocks) {
  std::uint64_t n = blocks.size();
  if (n <= ENVELOPE_POINTS) return blocks;
  std::vector<float> out;
  out.reserve(ENVELOPE_POINTS);
  for (std::uint64_t i = 0; i < ENVELOPE_POINTS; ++i) {
    std::uint64_t start = n * i / ENVELOPE_POINTS;
    std::uint64_t end = std::min(n, std::max(n * (i + 1) / ENVELOPE_POINTS, start + 1));
    float m = 0;
    for (std::uint64_t b = start; b < end; ++b) {
      if (blocks[b] > m) m = blocks[b];
    }
    out.push_back(m);
  }
  return out;
}

namespace {

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Decoder = std::unique_ptr<AVCodecContext, CodecFree>;

// A decoder for the stream's codec parameters with default options, or null.
Decoder open_decoder(const AVCodecParameters* par) {
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return nullptr;
  Decoder decoder(avcodec_alloc_context3(codec));
  if (!decoder) return nullptr;
  if (avcodec_parameters_to_context(decoder.get(), par) < 0) return nullptr;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  return decoder;
}

// Interleaved 32-bit floats from decoded frames of whatever sample format.
// The converter follows the frames' format, and the buffer grows when a
// later frame holds more samples than any before it.
class FloatConverter {
 public:
  FloatConverter() = default;
  FloatConverter(const FloatConverter&) = delete;
  FloatConverter& operator=(const FloatConverter&) = delete;
  ~FloatConverter() {
    swr_free(&swr_);
    av_channel_layout_uninit(&layout_);
  }

  // The frame's samples, or none when it cannot be converted.
  std::optional<std::span<const float>> convert(const AVFrame& frame) {
    if (frame.nb_samples <= 0) return std::span<const float>();
    if (!configured_for(frame) && !configure(frame)) return std::nullopt;
    auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
    auto frames = static_cast<std::size_t>(frame.nb_samples);
    if (buffer_.size() < frames * channels) buffer_.resize(frames * channels);
    auto* out = reinterpret_cast<std::uint8_t*>(buffer_.data());
    const auto** in = const_cast<const std::uint8_t**>(frame.extended_data);
    int converted = swr_convert(swr_, &out, frame.nb_samples, in, frame.nb_samples);
    if (converted < 0) return std::nullopt;
    return std::span<const float>(buffer_.data(), static_cast<std::size_t>(converted) * channels);
  }

 private:
  bool configured_for(const AVFrame& frame) const {
    return swr_ != nullptr && frame.format == format_ && frame.sample_rate == rate_ &&
           av_channel_layout_compare(&frame.ch_layout, &layout_) == 0;
  }

  bool configure(const AVFrame& frame) {
    swr_free(&swr_);
    av_channel_layout_uninit(&layout_);
    if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0) return false;
    format_ = frame.format;
    rate_ = frame.sample_rate;
    // Same layout and rate on both sides: only the sample format changes.
    if (swr_alloc_set_opts2(&swr_, &layout_, AV_SAMPLE_FMT_FLT, rate_, &layout_,
                            static_cast<AVSampleFormat>(format_), rate_, 0, nullptr) < 0) {
      return false;
    }
    return swr_init(swr_) >= 0;
  }

  SwrContext* swr_ = nullptr;
  AVChannelLayout layout_{};
  int format_ = -1;
  int rate_ = 0;
  std::vector<float> buffer_;
};

// Measures every frame the decoder has ready. False when decoding must stop:
// a failure other than an undecodable packet, or the decoder's end.
bool measure_ready_frames(AVCodecContext* decoder, AVFrame* frame, FloatConverter& converter,
                          AudioMeter& meter) {
  for (;;) {
    int rc = avcodec_receive_frame(decoder, frame);
    if (rc == AVERROR(EAGAIN)) return true;
    if (rc == AVERROR_INVALIDDATA) continue;
    if (rc < 0) return false;
    meter.block_format(static_cast<std::uint32_t>(std::max(frame->sample_rate, 0)),
                       static_cast<std::uint32_t>(std::max(frame->ch_layout.nb_channels, 0)));
    auto samples = converter.convert(*frame);
    av_frame_unref(frame);
    if (!samples) return false;
    meter.add(*samples);
  }
}

}  // namespace

std::optional<AudioAnalysis> analyse_audio(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return std::nullopt;
  auto input = AvInput::open(*file, path);
  if (!input) return std::nullopt;
  AVFormatContext* format = input->format();

  // Only audio streams are tracks: cover art is a video stream to FFmpeg.
  Decoder decoder;
  int track = -1;
  for (unsigned i = 0; i < format->nb_streams && !decoder; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    decoder = open_decoder(par);
    track = static_cast<int>(i);
  }
  if (!decoder) return std::nullopt;

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!packet || !frame) return std::nullopt;
  FloatConverter converter;
  AudioMeter meter;
  bool decoding = true;
  while (decoding && av_read_frame(format, packet.get()) >= 0) {
    if (packet->stream_index != track) {
      av_packet_unref(packet.get());
      continue;
    }
    int rc = avcodec_send_packet(decoder.get(), packet.get());
    if (rc == AVERROR(EAGAIN)) {
      // Frames are waiting: take them, then the packet goes in.
      decoding = measure_ready_frames(decoder.get(), frame.get(), converter, meter);
      rc = decoding ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
    }
    av_packet_unref(packet.get());
    if (rc == AVERROR_INVALIDDATA) continue;  // a packet that cannot be decoded
    if (rc < 0) decoding = false;
    if (decoding) decoding = measure_ready_frames(decoder.get(), frame.get(), converter, meter);
  }
  // The end of the stream: the decoder gives up the frames it still holds.
  if (decoding && avcodec_send_packet(decoder.get(), nullptr) >= 0) {
    measure_ready_frames(decoder.get(), frame.get(), converter, meter);
  }
  return meter.finish();
}

}  // namespace kestrabel::ingest
