// GIF decoding through giflib 5, first frame only.
//
// The records are walked one by one (DGifSlurp would keep every frame): the
// first image is drawn row by row onto the logical screen, whose size is the
// picture's (as picture_size reports it), and the screen around it takes the
// background colour. Transparency is dropped like any alpha: a transparent
// pixel shows its own palette colour. giflib reports errors by return codes
// and prints nothing.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pictures/picture_decoders.hpp"

namespace kestrabel::ingest::picture_detail {

namespace {

struct MemoryInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  if (n <= 0) return 0;
  const std::size_t take = std::min(static_cast<std::size_t>(n), in->size - in->at);
  std::memcpy(out, in->data + in->at, take);
  in->at += take;
  return static_cast<int>(take);
}

class GifReader {
 public:
  explicit GifReader(MemoryInput* input) {
    int error = 0;
    gif_ = DGifOpen(input, gif_read, &error);
  }
  ~GifReader() {
    if (gif_ != nullptr) {
      int error = 0;
      DGifCloseFile(gif_, &error);
    }
  }
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;
  GifFileType* get() const { return gif_; }

 private:
  GifFileType* gif_ = nullptr;
};

// Skips an extension record's sub-blocks.
bool skip_extension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  while (block != nullptr) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

void colour_at(const ColorMapObject* map, int index, std::uint8_t* out) {
  if (map == nullptr || index < 0 || index >= map->ColorCount) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const GifColorType& c = map->Colors[index];
  out[0] = c.Red;
  out[1] = c.Green;
  out[2] = c.Blue;
}

}  // namespace

std::optional<RgbPicture> decode_gif(std::span<const std::uint8_t> bytes) {
  MemoryInput input{bytes.data(), bytes.size(), 0};
  GifReader reader(&input);
  GifFileType* gif = reader.get();
  if (gif == nullptr) return std::nullopt;

  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK) return std::nullopt;
    if (record == TERMINATE_RECORD_TYPE) return std::nullopt;  // no image at all
    if (record == EXTENSION_RECORD_TYPE) {
      if (!skip_extension(gif)) return std::nullopt;
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return std::nullopt;
    if (DGifGetImageDesc(gif) != GIF_OK) return std::nullopt;
    break;
  }

  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) return std::nullopt;
  const auto left = static_cast<std::uint32_t>(frame.Left), top = static_cast<std::uint32_t>(frame.Top);
  const auto frame_w = static_cast<std::uint32_t>(frame.Width), frame_h = static_cast<std::uint32_t>(frame.Height);
  // A screen of no size (some writers leave it 0) takes the frame's extent.
  std::uint32_t width = gif->SWidth > 0 ? static_cast<std::uint32_t>(gif->SWidth) : left + frame_w;
  std::uint32_t height = gif->SHeight > 0 ? static_cast<std::uint32_t>(gif->SHeight) : top + frame_h;
  if (!within_decode_limit(width, height, frame_w)) return std::nullopt;

  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  RgbPicture out = allocate_rgb(width, height);
  std::uint8_t background[3] = {0, 0, 0};
  if (gif->SColorMap != nullptr) colour_at(gif->SColorMap, gif->SBackGroundColor, background);
  if (background[0] != 0 || background[1] != 0 || background[2] != 0) {
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    for (std::size_t i = 0; i < row; i += 3) std::memcpy(&out.pixels[i], background, 3);
    for (std::size_t y = 1; y < height; ++y) std::memcpy(&out.pixels[y * row], out.pixels.data(), row);
  }

  std::vector<GifPixelType> line(frame_w);
  auto draw = [&](std::uint32_t row) {
    const std::uint32_t y = top + row;
    if (y >= height || left >= width) return;
    const std::uint32_t visible = std::min(frame_w, width - left);
    std::uint8_t* px = &out.pixels[(static_cast<std::size_t>(y) * width + left) * 3];
    for (std::uint32_t x = 0; x < visible; ++x) colour_at(map, line[x], px + x * 3);
  };
  if (frame.Interlace) {
    static constexpr std::uint32_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (std::uint32_t row = kStart[pass]; row < frame_h; row += kStep[pass]) {
        if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return std::nullopt;
        draw(row);
      }
    }
  } else {
    for (std::uint32_t row = 0; row < frame_h; ++row) {
      if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK) return std::nullopt;
      draw(row);
    }
  }
  return out;
}

}  // namespace kestrabel::ingest::picture_detail
