/*
 * Builds small Word files and zip archives in a temporary folder and checks the text, pictures,
 * notes and errors that come back. Short helpers assemble the document XML, which is zipped and
 * read through read_docx or read_document. Size and entry limits are tested by patching the zip
 * headers afterwards, so the files stay tiny while claiming to be huge. The later tests go one
 * layer down, to the archive, its capped entry reader, the XML reader fed from it, and the
 * recognition of picture formats.
 */
#include "kestrabel/ingest/text/docx.hpp"

#include <fstream>
#include <iterator>

#include "kestrabel/ingest/files/archive.hpp"
#include "test_files.hpp"
#include "zip_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

// The prefixes are bound to one-letter URIs instead of the real WordprocessingML ones, so these
// tests pass as long as the reader does not insist on the namespace URI.
std::string body(const std::string& inner) {
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\" xmlns:a=\"a\" xmlns:r=\"r\"><w:body>" +
         inner + "</w:body></w:document>";
}
std::string para(const std::string& props, const std::string& text) {
  return "<w:p><w:pPr>" + props + "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}
std::string style(const std::string& id) { return "<w:pStyle w:val=\"" + id + "\"/>"; }

// The signature is enough for this to be taken as a PNG; the rest is filler and would not decode.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a picture";
// rId1 and rId2 reach the same picture, once relative to the word folder and once from the root of
// the package. rId3 leads to a TIFF.
const std::string kRels =
    "<Relationships><Relationship Id=\"rId1\" Target=\"media/image1.png\"/>"
    "<Relationship Id=\"rId2\" Target=\"/word/media/image1.png\"/>"
    "<Relationship Id=\"rId3\" Target=\"media/scan.tif\"/></Relationships>";
std::string blip(const std::string& id) { return "<a:blip r:embed=\"" + id + "\"/>"; }

DocumentText read(const TempFolder& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto p = dir.path() / "doc.docx";
  EXPECT_TRUE(testing::make_zip(p, entries));
  return read_docx(p);
}

// Heading n gets n + 1 hashes, because the single one belongs to Title; outline level 0 equals
// Heading1. Style ids match without regard to case or the hyphen, and "Heading" with no number is
// plain text. With several styles, the first that names a heading wins: Normal then Heading3 gives
// level 3, Heading1 then Heading3 gives level 1. Table cells come out as paragraphs of their own,
// and field instructions are dropped. A self-closing break makes a new line, but one written as an
// open and close pair does not.
TEST(ReadDocx, HeadingsAndStructure) {
  TempFolder dir;
  struct Case {
    std::string xml;
    std::string text;
  } cases[] = {
      {para(style("Heading2"), "Two"), "### Two\n"},
      {para(style("Title"), "T"), "# T\n"},
      {para(style("HEADING-1"), "One"), "## One\n"},
      {para("<w:outlineLvl w:val=\"0\"/>", "O"), "## O\n"},
      {para(style("Heading"), "None"), "None\n"},
      {para(style("Normal") + style("Heading3"), "Second"), "#### Second\n"},
      {para(style("Heading1") + style("Heading3"), "First"), "## First\n"},
      {"<w:tbl><w:tr><w:tc>" + para("", "a") + "</w:tc><w:tc>" + para("", "b") +
           "</w:tc></w:tr><w:tr><w:tc>" + para("", "c") + "</w:tc></w:tr></w:tbl>",
       "a\n\nb\n\nc\n"},
      {"<w:p><w:r><w:instrText>HYPERLINK</w:instrText><w:t>shown</w:t><w:br/><w:t>x&amp;y&#65;</w:t>"
       "<w:tab/><w:t>z</w:t></w:r></w:p>",
       "shown\nx&yA\tz\n"},
      {"<w:p><w:r><w:br></w:br><w:t>no break</w:t></w:r></w:p>", "no break\n"},
  };
  for (const auto& c : cases) {
    auto doc = read(dir, {{"word/document.xml", body(c.xml)}});
    EXPECT_EQ(doc.text, c.text) << c.xml;
    EXPECT_FALSE(doc.note);
  }
}

TEST(ReadDocx, PicturesByReferenceWithTheirPlaces) {
  TempFolder dir;
  std::string xml = "<w:p><w:r><w:t>Intro</w:t>" + blip("rId1") + "</w:r></w:p>" +
                    "<w:p><w:r>" + blip("rId2") + blip("rId3") + "</w:r></w:p>" +
                    "<w:p><w:r><w:t>After</w:t></w:r></w:p>" +
                    "<w:p><w:r><a:blip r:embed=\"rId1\"><a:ext/></a:blip></w:r></w:p>";
  auto doc = read(dir, {{"word/document.xml", body(xml)},
                        {"word/_rels/document.xml.rels", kRels},
                        {"word/media/image1.png", kPng},
                        {"word/media/scan.tif", "II*\0"}});
  // The newline after "Intro" is byte 5, the blank line's is 6, and "After" starts at 7. The
  // picture offsets below count in this text. Paragraphs holding nothing but pictures add no
  // lines.
  EXPECT_EQ(doc.text, "Intro\n\nAfter\n");
  ASSERT_EQ(doc.images.size(), 2u);  // the TIFF and the blip with children are not taken
  EXPECT_EQ(doc.images[0].at, 5u);   // end of the line it closes
  EXPECT_EQ(doc.images[1].at, 7u);   // alone in a paragraph: the start of the next line
  // The name is the relationship's Target as written, so the two references to one file keep
  // different names.
  EXPECT_EQ(doc.images[0].name, "media/image1.png");
  EXPECT_EQ(doc.images[1].name, "/word/media/image1.png");
  EXPECT_EQ(doc.images[1].format, "png");
  EXPECT_EQ(std::string(doc.images[1].bytes.begin(), doc.images[1].bytes.end()), kPng);

  // Without the relationships part an id leads to no file, even though the picture is in the
  // archive. The text is not affected.
  auto without_rels = read(dir, {{"word/document.xml", body(xml)}, {"word/media/image1.png", kPng}});
  EXPECT_EQ(without_rels.text, "Intro\n\nAfter\n");
  EXPECT_TRUE(without_rels.images.empty());
}

TEST(ReadDocx, Refusals) {
  TempFolder dir;
  // Three stages of failure with a note for each: a zip without word/document.xml, a file that is
  // no zip, and a path that cannot be opened.
  EXPECT_EQ(read(dir, {{"other.xml", "<x/>"}}).note, "this .docx has no document inside it");
  auto junk = dir.write("junk.docx", "not a zip at all, just text");
  EXPECT_TRUE(read_docx(junk).note->starts_with("this does not look like a Word file inside: "));
  EXPECT_TRUE(read_docx(dir.path() / "missing.docx").note->starts_with("could not be opened: "));
}

// Rewrites the uncompressed size of the entries named `name` (all when empty),
// in local and central headers.
void claim_size(const std::filesystem::path& p, std::uint32_t size, const std::string& name = "") {
  std::string bytes = testing::read_file(p);
  auto put = [&](std::size_t at) {
    // Little-endian, as zip headers are: 209715200 is 0x0C800000 and is written as 00 00 80 0C.
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
  };
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    // Reads the 16-bit little-endian name length from the header and compares that many bytes with
    // the wanted name, so a longer name that merely starts the same does not match.
    auto named = [&](std::size_t length_at, std::size_t name_at) {
      std::size_t length = static_cast<unsigned char>(bytes[length_at]) |
                           (static_cast<std::size_t>(static_cast<unsigned char>(bytes[length_at + 1])) << 8);
      return name.empty() || bytes.compare(name_at, length, name) == 0;
    };
    // In a local header the uncompressed size is at 22, the name length at 26 and the name at 30;
    // in a central one they are at 24, 28 and 46. Both copies are changed so that they agree.
    if (bytes.compare(i, 4, "PK\x03\x04") == 0 && named(i + 26, i + 30)) put(i + 22);
    if (bytes.compare(i, 4, "PK\x01\x02") == 0 && named(i + 28, i + 46)) put(i + 24);
  }
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ReadDocx, ClaimedSizeOverBudgetIsRefusedUninflated) {
  TempFolder dir;
  auto p = dir.path() / "big.docx";
  ASSERT_TRUE(testing::make_zip(p, {{"word/document.xml", body(para("", "small"))}}));
  // 200 x 1,048,576 bytes, claimed for a document of a few hundred. The refusal can therefore come
  // only from the claimed size, not from unpacking.
  claim_size(p, 209715200);
  EXPECT_EQ(read_docx(p).note,
            "the text in this Word file unpacks to 200 MB, which is more than this will hold in "
            "memory at once, so nothing has been taken from it. A file gets that way from being "
            "generated rather than typed; opening it in Word and saving it again usually settles it.");
}

TEST(ReadDocx, PicturesOverBudgetAreLeftOutWithANote) {
  TempFolder dir;
  auto p = dir.path() / "pics.docx";
  std::string xml = "<w:p><w:r><w:t>Text stays</w:t>" + blip("rId1") + "</w:r></w:p>";
  ASSERT_TRUE(testing::make_zip(p, {{"word/document.xml", body(xml)},
                                    {"word/_rels/document.xml.rels", kRels},
                                    {"word/media/image1.png", kPng}}));
  // Just the picture's claim is raised. The document part keeps its true size, so its text is read
  // and the note speaks of pictures alone.
  claim_size(p, 209715200, "word/media/image1.png");
  auto doc = read_docx(p);
  EXPECT_EQ(doc.text, "Text stays\n");
  EXPECT_TRUE(doc.images.empty());
  EXPECT_EQ(doc.note,
            "a picture in this Word file unpacks to 200 MB, which is more than this will hold in "
            "memory at once, so the pictures have been left out. A file gets that way from being "
            "generated rather than typed; opening it in Word and saving it again usually settles it.");
}

TEST(ReadDocument, ScanSentenceCountsPictures) {
  TempFolder dir;
  struct Case {
    int pictures;
    const char* note;
  } cases[] = {{1, "no text came out of this, only 1 image. It is most likely a scan."},
               {3, "no text came out of this, only 3 images. It is most likely a scan."}};
  for (const auto& c : cases) {
    // Five words do come out, yet the note says none did: so little text beside a picture is
    // treated as a scan. Repeated references to one picture are counted separately, which gives 3
    // in the second case.
    std::string xml = "<w:p><w:r><w:t>five words of text here</w:t>";
    for (int i = 0; i < c.pictures; ++i) xml += blip("rId1");
    xml += "</w:r></w:p>";
    auto p = dir.path() / "scan.docx";
    ASSERT_TRUE(testing::make_zip(p, {{"word/document.xml", body(xml)},
                                      {"word/_rels/document.xml.rels", kRels},
                                      {"word/media/image1.png", kPng}}));
    EXPECT_EQ(read_document(p).note, c.note);
  }
}

TEST(ZipArchive, EntryCountIsCheckedBeforeOpening) {
  TempFolder dir;
  auto p = dir.path() / "many.zip";
  ASSERT_TRUE(testing::make_zip(p, {{"a", "1"}}));
  std::string bytes = testing::read_file(p);
  // The end-of-central-directory record sits at the tail of the archive, hence the search from the
  // back.
  auto eocd = bytes.rfind("PK\x05\x06");
  ASSERT_NE(eocd, std::string::npos);
  // Offsets 8 and 10 hold the entry count for this disk and for the whole archive. Both are set
  // alike, low byte first. The archive still has one entry, so the 60,000 in the error must come
  // from this record.
  bytes[eocd + 8] = bytes[eocd + 10] = static_cast<char>(0x60);  // 60,000 = 0xEA60
  bytes[eocd + 9] = bytes[eocd + 11] = static_cast<char>(0xEA);
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto file = open_ordinary_file(p);
  ASSERT_TRUE(file);
  auto archive = ZipArchive::open(std::move(*file));
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "it lists 60000 entries, more than the 50000 this will open");
}

TEST(ReadArchiveEntry, BudgetIsSharedAndLowered) {
  TempFolder dir;
  auto p = dir.path() / "a.zip";
  ASSERT_TRUE(testing::make_zip(p, {{"one", std::string(100, 'x')}, {"two", std::string(100, 'y')}}));
  auto file = open_ordinary_file(p);
  auto archive = ZipArchive::open(std::move(*file));
  ASSERT_TRUE(archive);
  // The budget is passed by reference and lowered by what is read: 150 - 100 leaves 50, too little
  // for the 100 bytes of "two". That refusal still reports the size that was wanted.
  std::uint64_t budget = 150;
  auto one = read_archive_entry(*archive, "one", budget);
  EXPECT_EQ(one.kind, ArchiveEntry::Kind::BYTES);
  EXPECT_EQ(budget, 50u);
  auto two = read_archive_entry(*archive, "two", budget);
  EXPECT_EQ(two.kind, ArchiveEntry::Kind::OVER_BUDGET);
  EXPECT_EQ(two.size, 100u);
  // Entry names are matched with case, so "ONE" is not found.
  EXPECT_EQ(read_archive_entry(*archive, "ONE", budget).kind, ArchiveEntry::Kind::UNREADABLE);

  // A cap of 50 on a 100-byte entry. The reader ends as if the entry were finished, with a read of
  // zero bytes and no error, so the loop below stops at 50.
  auto reader = CappedEntryReader::open(*archive, 0, 50);
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> buf(8192);
  std::uint64_t got = 0;
  for (;;) {
    auto n = reader->read(buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got += *n;
  }
  EXPECT_EQ(got, 50u);
  EXPECT_EQ(reader->total(), 50u);
}

TEST(CappedEntryReader, XmlEventsPastTheCapStopTheReader) {
  TempFolder dir;
  auto p = dir.path() / "sheet.zip";
  // The huge entry is a single run of 9 MiB of text. That is far below the 64 MiB the entry reader
  // is opened with, so that cap is not what stops it.
  ASSERT_TRUE(testing::make_zip(p, {{"small.xml", "<a><b x='1'/>text</a>"},
                                    {"huge.xml", "<a>" + std::string(9 << 20, 't') + "</a>"}}));
  auto file = open_ordinary_file(p);
  auto archive = ZipArchive::open(std::move(*file));
  ASSERT_TRUE(archive);
  struct Case {
    const char* name;
    bool fails;
  } cases[] = {{"small.xml", false}, {"huge.xml", true}};
  for (const auto& c : cases) {
    auto reader = CappedEntryReader::open(*archive, *archive->find(c.name), 64 << 20);
    ASSERT_TRUE(reader);
    XmlReader xml(xml_source(*reader), XmlOptions{true, 8192, XML_ENTRY_CAP});
    bool failed = false;
    for (;;) {
      auto e = xml.next();
      if (!e) {
        failed = true;
        break;
      }
      if (e->kind == XmlEvent::Kind::END_OF_INPUT) break;
    }
    EXPECT_EQ(failed, c.fails) << c.name;
    // The entry reader must know of the failure too, so that a caller holding it can tell a
    // stopped read from a finished one.
    EXPECT_EQ(reader->failed(), c.fails) << c.name;
  }
}

TEST(PictureFormat, Signatures) {
  auto f = [](std::string s) {
    return picture_format_of_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  // Two bytes are enough for a BMP and four for a PNG. WebP needs twelve, RIFF, a four-byte size
  // and WEBP, so the eleven-byte string below fails. TIFF is not among the formats, which is why
  // the picture test loses scan.tif.
  EXPECT_EQ(f("BM"), "bmp");
  EXPECT_EQ(f("\xFF\xD8\xFF\xE0"), "jpeg");
  EXPECT_EQ(f("GIF89a"), "gif");
  EXPECT_EQ(f("\x89PNG"), "png");
  EXPECT_EQ(f("RIFF1234WEBP"), "webp");
  EXPECT_FALSE(f("RIFF1234WEB"));
  EXPECT_FALSE(f("II*"));
}

}  // namespace
}  // namespace kestrabel::ingest
