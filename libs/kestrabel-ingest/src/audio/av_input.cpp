/*
 * Lets FFmpeg read a container out of an already open file by way of read and seek callbacks.
 * AvInput::open wraps the file in an I/O context, attaches that to a format context and probes it.
 * When a later step fails, the half-built AvInput goes out of scope and its destructor frees the
 * I/O context.
 */
#include "audio/av_input.hpp"

#include <unistd.h>

#include <mutex>
#include <span>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "kestrabel/ingest/files/file_kinds.hpp"

namespace kestrabel::ingest {

namespace {

constexpr int kIoBuffer = 65536;

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* file = static_cast<OpenFile*>(opaque);
  auto n = file->read(std::span<std::uint8_t>(buf, static_cast<std::size_t>(size)));
  if (!n) return AVERROR(EIO);
  // FFmpeg expects the end of input as AVERROR_EOF, not as a count of zero.
  if (*n == 0) return AVERROR_EOF;
  return static_cast<int>(*n);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<OpenFile*>(opaque);
  // AVSEEK_SIZE asks for the file's size instead of a move; AVSEEK_FORCE is masked off below
  // because lseek does not know it.
  if (whence & AVSEEK_SIZE) {
    auto facts = file->facts();
    return facts ? static_cast<std::int64_t>(facts->size) : -1;
  }
  return ::lseek(file->native_handle(), static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
}

// The name the probe sees: the file's extension as written, or none when
// file_extension gives none.
std::string probe_name(const std::filesystem::path& path) {
  auto ext = file_extension(path);
  if (!ext || ext->empty()) return {};
  std::string name = path.filename().string();
  // Only the part from the last dot is kept: "song.live.FLAC" gives "probe.FLAC".
  return "probe" + name.substr(name.find_last_of('.'));
}

}  // namespace

void prepare_av() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(LARGEST_AV_ALLOCATION);
  });
}

std::unique_ptr<AvInput> AvInput::open(OpenFile& file, const std::filesystem::path& path) {
  prepare_av();
  std::unique_ptr<AvInput> input(new AvInput());
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
  if (buffer == nullptr) return nullptr;
  input->io_ = avio_alloc_context(buffer, kIoBuffer, 0, &file, &read_packet, nullptr, &seek);
  if (input->io_ == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return nullptr;
  format->pb = input->io_;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A failed open frees the context and clears the pointer.
  if (avformat_open_input(&format, probe_name(path).c_str(), nullptr, nullptr) != 0) return nullptr;
  // Stored only after success, so the destructor does not close a context that a failed open has
  // freed.
  input->format_ = format;
  return input;
}

AvInput::~AvInput() {
  if (format_ != nullptr) avformat_close_input(&format_);
  if (io_ != nullptr) {
    // FFmpeg may have replaced the buffer it was given, so the context's current one is freed.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

}  // namespace kestrabel::ingest
