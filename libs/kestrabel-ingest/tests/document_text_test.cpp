/*
 * Runs read_document on files made in a temporary folder and compares the two things it hands
 * back, the text and an optional note in words. A result can carry both, so a note does not mean
 * that the text is empty. The later tests need no files: they give bytes or strings straight to
 * the decoding and tidying helpers. Where a table of cases is walked, results are compared with
 * EXPECT macros, so one wrong row does not hide the rows after it.
 */
#include "kestrabel/ingest/document_text.hpp"

#include <sys/stat.h>

#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "test_files.hpp"
#include "zip_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

// Also expected beside text that was kept: the four words of short.txt and the short HTML page
// below both come back with it.
constexpr const char* kNoText =
    "no text came out of this, and nothing on it could be recognised as text either.";

// The refusal quotes the extension in lower case, so thing.XYZ is named as .xyz. A name without a
// dot, one whose only dot comes first and one ending in a dot all count as having an empty
// extension, which leaves the bare dot in the sentence.
TEST(ReadDocument, SentencesByKind) {
  TempFolder dir;
  struct Case {
    std::string name;
    std::string content;
    std::string note;
  } cases[] = {
      {"old.doc", "x", "This is the old Word format. Open it in Word and save as .docx, or export a PDF."},
      {"deck.KEY", "x", "Keynote and Numbers files cannot be read directly. Export to PDF and try again."},
      {"thing.XYZ", "x", "nothing here reads a .xyz file"},
      {"noext", "x", "nothing here reads a . file"},
      {".profile", "x", "nothing here reads a . file"},
      {"ends.", "x", "nothing here reads a . file"},
      {"short.txt", "a few words only", kNoText},
  };
  for (const auto& c : cases) {
    auto p = dir.write(c.name, c.content);
    auto doc = read_document(p);
    // value_or turns a missing note into an ordinary mismatch that prints the file name, instead
    // of reading an empty optional.
    EXPECT_EQ(doc.note.value_or("<none>"), c.note) << c.name;
  }
  // The short text keeps its text.
  EXPECT_EQ(read_document(dir.path() / "short.txt").text, "a few words only");
}

// The folder bears the extension of a readable kind and must still be answered as a folder.
// Nothing ever writes to the FIFO, so a plain blocking open for reading would hang here instead of
// failing.
TEST(ReadDocument, FolderAndFifoAnswerAtOnce) {
  TempFolder dir;
  std::filesystem::create_directory(dir.path() / "Old.pages");
  auto folder = read_document(dir.path() / "Old.pages");
  EXPECT_TRUE(folder.note->starts_with("is a folder rather than a single file"));
  auto fifo = dir.path() / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_document(fifo).note, std::string(NOT_ORDINARY_FILE));
}

// A heading gets a # mark, blocks are parted by a blank line and the cells of a row by a tab. The
// upper-case extension must still reach the HTML reader.
TEST(ReadDocument, HtmlPageAsTheExample) {
  TempFolder dir;
  auto p = dir.write("page.HTML",
                     "<h1>Prices</h1><p>From 12 euros</p><table><tr><td>a</td><td>b</td></tr></table>");
  auto doc = read_document(p);
  EXPECT_EQ(doc.text, "# Prices\n\nFrom 12 euros\n\na\tb\n");
  EXPECT_EQ(doc.note, std::string(kNoText));
}

TEST(ReadDocument, RtfExamples) {
  TempFolder dir;
  struct Case {
    std::string rtf;
    std::string text;
  } cases[] = {
      {"{\\rtf1\\ansi\\ansicpg1251 \\'e0\\par}", "\xD0\xB0\n"},
      {"{\\rtf1 \\u8364? 5\\par}", "\xE2\x82\xAC 5\n"},
  };
  for (const auto& c : cases) {
    auto doc = read_document(dir.write("f.rtf", c.rtf));
    EXPECT_EQ(doc.text, c.text) << c.rtf;
  }
}

// A file of exactly TEXT_FILE_CAP bytes is read whole. One byte more is refused outright, with
// empty text and a note, rather than cut down to the cap.
TEST(ReadDocument, TextCapIsExact) {
  TempFolder dir;
  auto exact = dir.write("exact.txt", std::string(TEXT_FILE_CAP, 'a'));
  auto doc = read_document(exact);
  EXPECT_EQ(doc.text.size(), TEXT_FILE_CAP);
  std::filesystem::resize_file(exact, 0);  // free the space before the next file
  auto over = dir.write("over.txt", std::string(TEXT_FILE_CAP + 1, 'a'));
  auto refused = read_document(over);
  EXPECT_TRUE(refused.text.empty());
  EXPECT_EQ(refused.note,
            "this file is 64 MB of text, which is more than this will read at once, so nothing "
            "has been taken from it. A file that size has usually been generated rather than "
            "written; keeping only the part being compared brings it within reach.");
}

// Both \r\n and a lone \r become a single \n, while the trailing space survives. The 25 added
// words matter for the last check: a text as short as the one in short.txt would come back with a
// note.
TEST(ReadDocument, LineEndsAndScanSentenceKeepText) {
  TempFolder dir;
  std::string words;
  for (int i = 0; i < 25; ++i) words += "word ";
  auto doc = read_document(dir.write("a.md", "one\r\ntwo\rthree " + words));
  EXPECT_EQ(doc.text, "one\ntwo\nthree " + words);
  EXPECT_FALSE(doc.note);
}

// The preview is looked for by file name without regard to case and in more than one folder of the
// archive. The name must match to its end, so preview.pdf.bak does not count.
TEST(ReadDocument, PagesPreviewIsFoundOrMissing) {
  TempFolder dir;
  struct Case {
    std::string entry;
    bool found;
  } cases[] = {{"QuickLook/Preview.pdf", true}, {"Data/preview.pdf", true}, {"preview.pdf.bak", false}};
  for (const auto& c : cases) {
    auto p = dir.path() / "doc.pages";
    ASSERT_TRUE(testing::make_zip(p, {{c.entry, "%PDF-1.4"}}));
    auto doc = read_document(p);
    if (c.found) {
      // The preview is found and handed to the PDF reader, which cannot read these few bytes.
      EXPECT_TRUE(doc.note->starts_with("this PDF could not be read: ")) << *doc.note;
    } else {
      EXPECT_EQ(doc.note,
                "This Pages file has no PDF preview. Export it as PDF or Word and try again.");
    }
  }
}

// Without a mark, bytes that are not valid UTF-8 are read as Windows-1252, so a lone 80 is the
// euro sign; after a UTF-8 mark the same byte becomes U+FFFD. In UTF-16 the units D83D DE00 join
// into U+1F600, but D83D followed by h gives U+FFFD and keeps the h, and an odd last byte gives
// one U+FFFD. The explicit lengths are needed because a string built from a plain literal would
// end at its first zero byte.
TEST(DecodeText, MarksFallbackAndUtf16) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"\x80", "\xE2\x82\xAC"},
      {"\xEF\xBB\xBF\x80", "\xEF\xBF\xBD"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string("\xFF\xFE" "h\0i\0", 6), "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), "hi"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {std::string("\xFF\xFE\x3D\xD8h\0", 6), "\xEF\xBF\xBDh"},
      {std::string("\xFF\xFEh\0x", 5), "h\xEF\xBF\xBD"},
      {"\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},  // a cut sequence read as 1252
  };
  for (const auto& c : cases) EXPECT_EQ(decode_text(std::string_view(c.bytes)), c.text);
}

// Blanks are trimmed from line ends only, so the space before a survives. Blank lines at the start
// go, a run of them between lines shrinks to one, and the result ends in exactly one line end,
// even for empty input.
TEST(TidyLines, TrimsAndCollapses) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\n"},
      {"  \n\n", "\n"},
      {"\n\n a  \n\n\n\nb\t\n\n", " a\n\nb\n"},
      {"a\nb", "a\nb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_lines(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrabel::ingest

namespace kestrabel::ingest {
namespace {

// U+FFFD marks a byte that its page leaves unassigned, as AA in 1253, while 81 in 1250 maps to the
// control character of the same number.
TEST(CodePages, SingleByteTablesAndIcuCharsets) {
  struct Case {
    int code_page;
    std::uint8_t byte;
    char32_t c;
  } cases[] = {
      {1251, 0xE0, 0x0430}, {1253, 0xAA, 0xFFFD}, {874, 0xDB, 0xFFFD}, {10000, 0xDB, 0x20AC},
      {866, 0x80, 0x0410},  {1255, 0xCA, 0x05BA}, {1250, 0x81, 0x0081}, {1257, 0xA1, 0xFFFD},
      {1252, 0x41, 0x41},
  };
  for (const auto& c : cases) EXPECT_EQ(code_page_char(c.code_page, c.byte), c.c) << c.code_page;
  // In 932 the byte 82 only opens a two-byte character, so it has no character of its own and the
  // answer is empty. Such text goes through decode_charset as a whole string: 82 A0 gives U+3042.
  EXPECT_FALSE(code_page_char(932, 0x82));
  EXPECT_EQ(decode_charset("Shift_JIS", "\x82\xA0"), "\xE3\x81\x82");
  EXPECT_EQ(decode_charset("GBK", "\xC4\xE3"), "\xE4\xBD\xA0");
  EXPECT_FALSE(decode_charset("no-such-charset", "x"));
}

}  // namespace
}  // namespace kestrabel::ingest
