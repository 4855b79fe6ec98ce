#pragma once

// FFmpeg's view of one open file: a probed container read through a 64 KiB
// buffer. Shared by the header probe of the scan and the audio analysis.

#include <cstddef>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kestrabel/ingest/files/file_access.hpp"

namespace kestrabel::ingest {

// Sets FFmpeg up for the life of the process, once: its log silenced (a
// file that does not probe or decode is an ordinary outcome, not something
// to report), and no single allocation of its larger than
// LARGEST_AV_ALLOCATION. Containers size some buffers by what their headers
// claim before reading them (a 142-byte WAV file can ask for 1.7 GB), so a
// claim past this fails that file's reading instead.
inline constexpr std::size_t LARGEST_AV_ALLOCATION = std::size_t{64} << 20;
void prepare_av();

class AvInput {
 public:
  // The container of `file` probed with the extension of `path` as hint;
  // null when it is not recognised. `file` must outlive the input.
  static std::unique_ptr<AvInput> open(OpenFile& file, const std::filesystem::path& path);

  AvInput(const AvInput&) = delete;
  AvInput& operator=(const AvInput&) = delete;
  ~AvInput();

  AVFormatContext* format() const { return format_; }

 private:
  AvInput() = default;

  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

}  // namespace kestrabel::ingest
