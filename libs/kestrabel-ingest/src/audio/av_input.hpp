#pragma once

// FFmpeg's view of one open file: a probed container read through a 64 KiB
// buffer. Shared by the header probe of the scan and the audio analysis.

#include <filesystem>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "kestrabel/ingest/files/file_access.hpp"

namespace kestrabel::ingest {

// Silences FFmpeg's log for the life of the process: a file that does not
// probe or decode is an ordinary outcome, not something to report.
void quiet_av_log();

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
