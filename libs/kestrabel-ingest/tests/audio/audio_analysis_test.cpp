#include "kestrabel/ingest/audio/audio_analysis.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrabel/ingest/audio/audio_facts.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/testing/needs.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

std::optional<AudioAnalysis> measure(const std::vector<float>& samples, std::uint32_t rate,
                                     std::uint32_t channels) {
  AudioMeter meter;
  meter.block_format(rate, channels);
  meter.add(samples);
  return meter.finish();
}

std::vector<float> square_wave(std::size_t n, float amplitude) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = (i % 2 == 0) ? amplitude : -amplitude;
  return s;
}

void append(std::vector<float>& to, std::size_t n, float value) { to.insert(to.end(), n, value); }

float db(double level) { return 20.0f * std::log10(static_cast<float>(level)); }

void expect_same(const AudioAnalysis& got, const AudioAnalysis& want) {
  EXPECT_EQ(got.peaks, want.peaks);
  EXPECT_EQ(got.rms_dbfs, want.rms_dbfs);
  EXPECT_EQ(got.peak_dbfs, want.peak_dbfs);
}

TEST(AudioMeter, FullScaleSquareWaveIsZeroDecibels) {
  auto a = measure(square_wave(48000, 1.0f), 48000, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rms_dbfs, 0.0f);
  EXPECT_EQ(a->peak_dbfs, 0.0f);
}

TEST(AudioMeter, SilenceIsTheFloorWithAnEnvelopeOfZeros) {
  auto a = measure(std::vector<float>(44100, 0.0f), 44100, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rms_dbfs, -120.0f);
  EXPECT_EQ(a->peak_dbfs, -120.0f);
  EXPECT_EQ(a->peaks, std::vector<float>(44, 0.0f));  // 43 full blocks and a partial one
}

TEST(AudioMeter, NothingMeasuredIsNone) {
  AudioMeter meter;
  meter.block_format(44100, 2);
  EXPECT_FALSE(meter.finish());
}

TEST(AudioMeter, WindowLengthFromTheFirstBlockThatGivesOne) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> formats;
    std::uint64_t length;
  };
  const Case cases[] = {
      {{{44100, 1}}, 17640},
      {{{48000, 2}}, 38400},
      {{{44100, 0}}, 17640},  // no channels count as one
      {{{2, 1}}, 0},
      {{{2, 1}, {8000, 1}}, 3200},
      {{{48000, 1}, {44100, 2}}, 19200},
  };
  for (const auto& c : cases) {
    AudioMeter meter;
    for (auto [rate, channels] : c.formats) meter.block_format(rate, channels);
    EXPECT_EQ(meter.window_length(), c.length) << c.formats.front().first;
  }
}

TEST(AudioMeter, EnvelopeEntriesFollowTheBlocks) {
  struct Case {
    std::size_t samples;
    std::size_t entries;
  };
  const Case cases[] = {{1, 1}, {1024, 1}, {1500, 2}, {240 * 1024, 240}, {240 * 1024 + 1, 240},
                        {480 * 1024, 240}};
  for (const auto& c : cases) {
    auto a = measure(std::vector<float>(c.samples, 0.25f), 44100, 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->peaks.size(), c.entries) << c.samples;
  }
}

// Block b holds b + 1 rising, or n - b falling: an entry then shows the last
// or the first block it covers.
std::vector<std::pair<std::uint64_t, std::uint64_t>> covered(std::size_t n) {
  std::vector<float> rising(n), falling(n);
  for (std::size_t b = 0; b < n; ++b) {
    rising[b] = static_cast<float>(b + 1);
    falling[b] = static_cast<float>(n - b);
  }
  auto last = envelope_of(rising);
  auto first = envelope_of(falling);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::size_t i = 0; i < last.size(); ++i) {
    out.emplace_back(n - static_cast<std::uint64_t>(first[i]), static_cast<std::uint64_t>(last[i]) - 1);
  }
  return out;
}

TEST(AudioMeter, LongEnvelopesTakeTheLargestOfEachStretch) {
  auto of241 = covered(241);
  ASSERT_EQ(of241.size(), 240u);
  EXPECT_EQ(of241[0], std::make_pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(of241[1], std::make_pair(std::uint64_t{1}, std::uint64_t{1}));
  EXPECT_EQ(of241[239], std::make_pair(std::uint64_t{239}, std::uint64_t{240}));
  auto of480 = covered(480);
  ASSERT_EQ(of480.size(), 240u);
  for (std::uint64_t i = 0; i < 240; ++i) EXPECT_EQ(of480[i], std::make_pair(2 * i, 2 * i + 1));
  auto of240 = covered(240);
  for (std::uint64_t i = 0; i < 240; ++i) EXPECT_EQ(of240[i], std::make_pair(i, i));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> with_nan(482, 0.5f);
  with_nan[0] = nan;
  with_nan[1] = nan;
  EXPECT_EQ(envelope_of(with_nan)[0], 0.0f);
}

TEST(AudioMeter, SilentAndQuietWindowsAreGatedOut) {
  // Mono 8 kHz: windows of 3,200 samples, so every stretch below is whole windows.
  const std::size_t w = 3200;
  std::vector<float> half_silent;
  append(half_silent, 10 * w, 0.0f);
  append(half_silent, 10 * w, 0.5f);
  auto a = measure(half_silent, 8000, 1);
  ASSERT_TRUE(a);
  EXPECT_FLOAT_EQ(a->rms_dbfs, db(0.5));

  // Two loud windows and eight 40 dB below them: the quiet ones pass the
  // absolute gate but fall under the relative one.
  std::vector<float> loud_and_quiet;
  append(loud_and_quiet, 2 * w, 1.0f);
  append(loud_and_quiet, 8 * w, 0.01f);
  auto b = measure(loud_and_quiet, 8000, 1);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->rms_dbfs, 0.0f);

  // Shorter than one window: the plain root mean square of everything.
  std::vector<float> short_file;
  append(short_file, 500, 1.0f);
  append(short_file, 500, 0.0f);
  auto c = measure(short_file, 8000, 1);
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->rms_dbfs, db(std::sqrt(0.5)));
}

TEST(AudioMeter, NotANumberRaisesNoMaximum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> gated(8 * 3200, 0.5f);
  gated[5] = nan;
  auto a = measure(gated, 8000, 1);
  ASSERT_TRUE(a);
  EXPECT_FLOAT_EQ(a->peak_dbfs, db(0.5));
  EXPECT_FLOAT_EQ(a->rms_dbfs, db(0.5));
  EXPECT_EQ(a->peaks.front(), 0.5f);

  // No complete window: the plain root mean square is not a number.
  std::vector<float> short_file(100, nan);
  short_file[50] = 0.25f;
  auto b = measure(short_file, 8000, 1);
  ASSERT_TRUE(b);
  EXPECT_TRUE(std::isnan(b->rms_dbfs));
  EXPECT_FLOAT_EQ(b->peak_dbfs, db(0.25));
  EXPECT_EQ(b->peaks, std::vector<float>{0.25f});
}

// WAV files written by hand: 16-bit PCM or 32-bit float, interleaved.
enum class WavFormat { PCM16, FLOAT32 };

std::string wav_bytes(WavFormat format, std::uint32_t rate, std::uint16_t channels,
                      const std::vector<float>& samples) {
  auto u16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(s, static_cast<std::uint16_t>(v >> 16));
  };
  std::uint16_t bytes_per_sample = format == WavFormat::PCM16 ? 2 : 4;
  std::string data;
  for (float x : samples) {
    if (format == WavFormat::PCM16) {
      u16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(x * 32768.0f)));
    } else {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &x, 4);
      u32(data, bits);
    }
  }
  std::string s = "RIFF";
  u32(s, static_cast<std::uint32_t>(36 + data.size()));
  s += "WAVEfmt ";
  u32(s, 16);
  u16(s, format == WavFormat::PCM16 ? 1 : 3);
  u16(s, channels);
  u32(s, rate);
  u32(s, rate * channels * bytes_per_sample);
  u16(s, static_cast<std::uint16_t>(channels * bytes_per_sample));
  u16(s, static_cast<std::uint16_t>(8 * bytes_per_sample));
  s += "data";
  u32(s, static_cast<std::uint32_t>(data.size()));
  return s + data;
}

// A second of silence, a second of noise at half scale and a second at a
// hundredth, as 16-bit PCM can hold them exactly.
std::vector<float> test_signal(std::uint32_t rate, std::uint32_t channels) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> noise(-16384, 16383);
  std::vector<float> s;
  std::size_t second = std::size_t{rate} * channels;
  append(s, second, 0.0f);
  for (std::size_t i = 0; i < second; ++i) s.push_back(static_cast<float>(noise(gen)) / 32768.0f);
  for (std::size_t i = 0; i < second; ++i) {
    s.push_back(static_cast<float>(noise(gen) / 100) / 32768.0f);
  }
  return s;
}

TEST(AudioFile, WavFilesGiveTheMetersFigures) {
  struct Case {
    WavFormat format;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  const Case cases[] = {{WavFormat::PCM16, 44100, 1},
                        {WavFormat::PCM16, 48000, 2},
                        {WavFormat::FLOAT32, 48000, 2},
                        {WavFormat::FLOAT32, 22050, 1}};
  TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    auto samples = test_signal(c.rate, c.channels);
    auto path = dir.write("signal.wav", wav_bytes(c.format, c.rate, c.channels, samples));
    auto got = analyse_audio(path);
    auto want = measure(samples, c.rate, c.channels);
    ASSERT_TRUE(got);
    ASSERT_TRUE(want);
    expect_same(*got, *want);
  }
}

TEST(AudioFile, KnownFiguresThroughTheDecoder) {
  TempFolder dir;
  auto square = analyse_audio(dir.write("square.wav", wav_bytes(WavFormat::FLOAT32, 48000, 2,
                                                                 square_wave(96000, 1.0f))));
  ASSERT_TRUE(square);
  EXPECT_EQ(square->rms_dbfs, 0.0f);
  EXPECT_EQ(square->peak_dbfs, 0.0f);

  auto silence = analyse_audio(
      dir.write("silence.WAV", wav_bytes(WavFormat::PCM16, 44100, 1, std::vector<float>(1500, 0.0f))));
  ASSERT_TRUE(silence);
  EXPECT_EQ(silence->rms_dbfs, -120.0f);
  EXPECT_EQ(silence->peak_dbfs, -120.0f);
  EXPECT_EQ(silence->peaks, std::vector<float>(2, 0.0f));
}

TEST(AudioFile, UnreadableInputsGiveNone) {
  TempFolder dir;
  auto fifo = dir.path() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(analyse_audio(fifo));  // refused at once, no writer needed
  EXPECT_FALSE(analyse_audio(dir.path()));
  EXPECT_FALSE(analyse_audio(dir.path() / "absent.wav"));
  EXPECT_FALSE(analyse_audio(dir.write("empty.wav", "")));
  EXPECT_FALSE(analyse_audio(dir.write("text.txt", "not audio at all\n")));
  // A header without samples decodes nothing.
  EXPECT_FALSE(analyse_audio(dir.write("header.wav", wav_bytes(WavFormat::PCM16, 44100, 1, {}))));
}

TEST(AudioFile, DamagedInputsNeverCrash) {
  TempFolder dir;
  auto whole = wav_bytes(WavFormat::PCM16, 44100, 2, test_signal(44100, 2));
  // Cut mid-stream: the figures cover what is there.
  auto cut = analyse_audio(dir.write("cut.wav", whole.substr(0, whole.size() / 3 + 1)));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->peaks.empty());
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    std::string name = seed % 2 == 0 ? "noise.mp3" : "noise.wav";
    (void)analyse_audio(dir.write(name, testing::varied_bytes(20000, seed)));
    // A real header followed by noise.
    (void)analyse_audio(dir.write(name, whole.substr(0, 44) + testing::varied_bytes(20000, seed)));
    (void)analyse_audio(dir.write("noise.mp3", "ID3\x04" + testing::varied_bytes(5000, seed)));
  }
}

std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A WAV file of 90 bytes whose tag list claims a 1.7 GB title: FFmpeg sizes
// its buffer by the claim before reading, so reading the file must refuse
// that allocation rather than hold it.
TEST(AudioFile, ATagClaimingGigabytesCostsNoGigabytes) {
  TempFolder dir;
  const std::string fmt = le32(16) + std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) +
                          std::string("\x02\x00\x10\x00", 4);
  const std::string body = "WAVEfmt " + fmt + "LIST" + le32(0x7FFFFFF0) + "INFOINAM" + le32(0x65000000) + "Tone" +
                           "data" + le32(4) + std::string(4, '\0');
  const auto path = dir.write("claims.wav", "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body);
  const long before = peak_kib();
  (void)analyse_audio(path);
  auto file = open_ordinary_file(path);
  ASSERT_TRUE(file);
  (void)audio_facts(file.value(), path);
  EXPECT_LT(peak_kib() - before, 256 * 1024);
}

// The ffmpeg command-line tool makes the multi-track files.
bool ffmpeg(const std::string& arguments) {
  std::string command = "ffmpeg -nostdin -hide_banner -loglevel quiet -y " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

TEST(AudioFile, TheFirstTrackWithADecoderIsMeasured) {
  KESTRABEL_NEEDS(kestrabel::testing::on_path("ffmpeg"), "ffmpeg is not installed");
  TempFolder dir;
  auto loud = dir.write("loud.wav", wav_bytes(WavFormat::PCM16, 44100, 1, square_wave(44100, 0.5f)));
  auto quiet = dir.write("quiet.wav", wav_bytes(WavFormat::FLOAT32, 44100, 1, square_wave(44100, 0.25f)));
  // A picture track first (as cover art comes), then the two audio tracks.
  auto both = dir.path() / "both.mkv";
  ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=red:s=16x16:d=1 -i " + quoted(loud) + " -i " + quoted(quiet) +
                     " -map 0:v -map 1:a -map 2:a -c:v mjpeg -c:a copy " + quoted(both)));
  auto first = analyse_audio(both);
  ASSERT_TRUE(first);
  EXPECT_FLOAT_EQ(first->peak_dbfs, db(0.5));

  // The first audio track under a codec name no decoder knows: it stays
  // listed as audio, its decoder cannot be created, the second is measured.
  std::string bytes = testing::read_file(both);
  auto at = bytes.find("A_PCM/INT/LIT");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 13, "A_PCM/INT/XXX");
  auto second = analyse_audio(dir.write("unknown-first.mkv", bytes));
  ASSERT_TRUE(second);
  EXPECT_FLOAT_EQ(second->peak_dbfs, db(0.25));
  EXPECT_FLOAT_EQ(second->rms_dbfs, db(0.25));
}

TEST(AudioFile, AnUndecodablePacketIsSkipped) {
  KESTRABEL_NEEDS(kestrabel::testing::on_path("ffmpeg"), "ffmpeg is not installed");
  TempFolder dir;
  auto flac = dir.path() / "tone.mkv";
  ASSERT_TRUE(ffmpeg("-f lavfi -i sine=f=440:d=10 -c:a flac " + quoted(flac)));
  // Break the sync code of the fourth FLAC frame; its packet stays in the
  // container and fails to decode.
  std::string bytes = testing::read_file(flac);
  std::vector<std::size_t> frames;
  for (auto at = bytes.find("\xFF\xF8"); at != std::string::npos; at = bytes.find("\xFF\xF8", at + 1)) {
    // Every frame header carries the same block size and rate byte.
    if (frames.empty() || bytes[at + 2] == bytes[frames[0] + 2]) frames.push_back(at);
  }
  ASSERT_GT(frames.size(), 10u);
  bytes[frames[3]] = 0;
  bytes[frames[3] + 1] = 0;
  auto a = analyse_audio(dir.write("damaged.mkv", bytes));
  ASSERT_TRUE(a);
  // Stopping at the damage would leave 14 blocks; ten seconds give
  // 431, so 240 entries.
  EXPECT_EQ(a->peaks.size(), 240u);
  EXPECT_NEAR(a->peak_dbfs, db(0.125), 0.01);
}

}  // namespace
}  // namespace kestrabel::ingest
