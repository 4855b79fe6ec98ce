/*
 * Checks how a file name alone decides what happens to a file: its media kind, whether it can be
 * recognised as a picture, whether it is a camera raw file and where it goes when dropped. One
 * test also writes a file for each row of file_kinds() and runs read_document on it, which ties
 * the table to the readers that really run.
 */
#include "kestrabel/ingest/files/file_kinds.hpp"

#include "kestrabel/ingest/document_text.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

// Being an image is not enough to be recognisable: HEIC and NEF files are images that are not.
// Names with no usable extension, including one ending in a slash, fall to Other.
TEST(FileKinds, MediaKindAndRecognitionByName) {
  struct Case {
    const char* name;
    MediaKind kind;
    bool recognisable;
  } cases[] = {
      {"Holiday.JPG", MediaKind::Image, true},   {"scan.HEIC", MediaKind::Image, false},
      {"IMG_1.nef", MediaKind::Image, false},    {"track.m4b", MediaKind::Audio, false},
      {"clip.ts", MediaKind::Video, false},      {"notes.markdown", MediaKind::Text, false},
      {"a/b/Brochure.Pdf", MediaKind::Document, false}, {"prices.csv", MediaKind::Other, false},
      {"book.xlsx", MediaKind::Other, false},    {".bash_history", MediaKind::Other, false},
      {"ends.", MediaKind::Other, false},        {"README", MediaKind::Other, false},
      {"x/..", MediaKind::Other, false},         {"photo.jpg/", MediaKind::Other, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_kind_for_path(c.name), c.kind) << c.name;
    EXPECT_EQ(is_recognisable_picture(c.name), c.recognisable) << c.name;
  }
}

// Only the last extension counts, whatever its case, and it must match in full. The name .nef is
// all stem and cr2 has no dot, so neither is raw; a byte that is not valid UTF-8 simply fails to
// match.
TEST(CameraRaw, TellsRawFilesByExtension) {
  for (const char* raw : {"IMG_0001.CR3", "a/b.nef", "x.3fr", "y.DnG"}) EXPECT_TRUE(is_camera_raw(raw)) << raw;
  for (const char* other : {"photo.cr3.jpg", "raw.dngx", "notes.dng.txt", ".nef", "cr2", "", "..", "raw.cr3/", "x.c\xffr"}) {
    EXPECT_FALSE(is_camera_raw(other)) << other;
  }
}

// A kind's reader is the one read_document runs: every row with a reader is
// taken somewhere other than the refusal of unknown kinds.
TEST(FileKinds, ReadDocumentRunsEachKindsReader) {
  TempFolder folder;
  for (const FileKind& kind : file_kinds()) {
    const std::string ext(kind.extension);
    const DocumentText read = read_document(folder.write("empty." + ext, ""));
    ASSERT_TRUE(read.note.has_value()) << ext;
    // Compares two truths, so it fails both when a row with a reader is refused and when a row
    // without one is not.
    EXPECT_EQ(*read.note == "nothing here reads a ." + ext + " file", kind.reader == Reader::NONE)
        << ext << ": " << *read.note;
  }
}

TEST(FileKinds, DropsGoWhereTheirKindIsRead) {
  struct Case {
    const char* name;
    Dropped dropped;
  } cases[] = {
      {"list.JSON", Dropped::STRUCTURED}, {"table.csv", Dropped::STRUCTURED}, {"Brochure.PDF", Dropped::DOCUMENT},
      {"notes.markdown", Dropped::DOCUMENT}, {"plain.text", Dropped::DOCUMENT}, {"notes.PAGES", Dropped::DOCUMENT},
      {"IMG_1.dng", Dropped::FOLDER},     {"book.xlsx", Dropped::FOLDER},     {"setup.exe", Dropped::FOLDER},
      {"README", Dropped::FOLDER},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_as(file_kind_of(c.name)), c.dropped) << c.name;
}

}  // namespace
}  // namespace kestrabel::ingest
