// The glyph device, the heading marks, and the extractor over poppler, the
// last on PDFs written by hand and on one made by LibreOffice.

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

// Must stand before the first qpdf header, since those headers test it as they are included.
#define POINTERHOLDER_TRANSITION 4  // qpdf: std::shared_ptr only
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "kestrabel/ingest/pdf/pdf_text.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;
using testing::office_on_path;

// Keeps the text alone, so that lines can be compared without their glyph counts and sizes.
std::vector<std::string> texts_of(const LinePage& page) {
  std::vector<std::string> out;
  for (const auto& line : page) out.push_back(line.text);
  return out;
}

// ---------------------------------------------------------------- device

// One callback: a glyph at (x, f) on a page 800 high, size 10, advance 0.5
// (so it ends 5 units to the right), or a word start or line end signal.
struct Event {
  // Only GLYPH uses the position and text; the two signals leave them at their defaults.
  enum Kind { GLYPH, WORD, LINE } kind;
  double x = 0;
  double f = 0;
  const char* text = "";
};
Event at(double x, double f, const char* text) { return {Event::GLYPH, x, f, text}; }
const Event kWord{Event::WORD};
const Event kLine{Event::LINE};

// The drops and gaps are given in units of the glyph size, 10. A at 100 ends at 105, so B at 107
// leaves a gap of 2, or 0.2 sizes, and B at 105.5 leaves 0.05. The cases bracket the limits: a
// space appears somewhere between those two gaps, a new line between drops of 1 and 2 sizes to the
// right, and between 0.4 and 0.6 to the left. A line end signal breaks the line whatever the
// position.
TEST(PdfTextDevice, LinesAndSpacesFromGlyphPositions) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> lines;
  };
  // The first glyph "A" sits at x 100, baseline 700, and ends at 105.
  const std::vector<Case> cases = {
      {"gap of 0.2 sizes at a word start", {at(100, 700, "A"), kWord, at(107, 700, "B")}, {"A B"}},
      {"gap of 0.05 sizes", {at(100, 700, "A"), kWord, at(105.5, 700, "B")}, {"AB"}},
      {"2 sizes lower", {at(100, 700, "A"), kWord, at(107, 680, "B")}, {"A", "B"}},
      {"1 size lower, to the right", {at(100, 700, "A"), kWord, at(107, 690, "B")}, {"A B"}},
      {"1 size lower, to the right, line end", {at(100, 700, "A"), kLine, kWord, at(107, 690, "B")}, {"A", "B"}},
      {"left of the end, 0.6 lower", {at(100, 700, "A"), kWord, at(90, 694, "B")}, {"A", "B"}},
      {"left of the end, 0.4 lower", {at(100, 700, "A"), kWord, at(90, 696, "B")}, {"AB"}},
      {"line end without a word start", {at(100, 700, "A"), kLine, at(105, 700, "B")}, {"A", "B"}},
      {"no space after a space", {at(100, 700, "A"), at(105, 700, " "), kWord, at(120, 700, "B")}, {"A B"}},
      {"blank glyphs only", {at(100, 700, " "), kWord, at(120, 650, "\xC2\xA0")}, {}},
  };
  for (const auto& c : cases) {
    PdfTextDevice device;
    device.page_start(800);
    for (const auto& e : c.events) {
      // The first four numbers are the matrix, here the identity, so positions and size pass
      // through unscaled. The advance of 0.5 is multiplied by the size of 10, which gives the 5
      // units a glyph is wide.
      if (e.kind == Event::GLYPH) device.glyph(1, 0, 0, 1, e.x, e.f, 0.5, 10, e.text);
      if (e.kind == Event::WORD) device.word_start();
      if (e.kind == Event::LINE) device.line_end();
    }
    device.page_end();
    ASSERT_EQ(device.pages().size(), 1u) << c.name;
    EXPECT_EQ(texts_of(device.pages()[0]), c.lines) << c.name;
  }
}

// Follows one line through the counting. The ligature is three bytes but one character, fi counts
// as two and the glyph without text as one, which makes 4. At an effective size of 20 each, the
// sum is 80. The sum divided by the count gives the mean size of a line.
TEST(PdfTextDevice, SizesCountCharactersAndPagesStartAfresh) {
  PdfTextDevice device;
  device.page_start(800);
  // Font size 1 in a matrix that scales by 20: the size is the matrix's.
  device.glyph(20, 0, 0, 20, 100, 700, 0.5, 1, "\xEF\xAC\x81");  // one ligature glyph
  device.glyph(20, 0, 0, 20, 110, 700, 0.5, 1, "fi");             // two characters
  device.glyph(20, 0, 0, 20, 130, 700, 0.5, 1, "");                // no text: counts as one
  device.page_end();
  // A page without glyphs still adds an entry, so the index into pages() stays in step with the
  // page number.
  device.page_start(800);
  device.page_end();
  ASSERT_EQ(device.pages().size(), 2u);
  ASSERT_EQ(device.pages()[0].size(), 1u);
  const TextLine& line = device.pages()[0][0];
  // The literal is split because f is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  EXPECT_EQ(line.text, "\xEF\xAC\x81" "fi");
  EXPECT_EQ(line.glyphs, 4u);
  EXPECT_DOUBLE_EQ(line.size_sum, 80);
  EXPECT_TRUE(device.pages()[1].empty());
}

// ---------------------------------------------------------------- headings

TextLine sized(const std::string& text, double size) {
  // Uses the byte length as the glyph count, which holds for the ASCII texts used here. Dividing
  // size_sum by glyphs gives back the size passed in.
  return TextLine{text, size * static_cast<double>(text.size()), text.size()};
}

// Sixteen words, more than a heading may have, and 80 characters, enough to outweigh the short
// lines around it so that 12 is the size of most glyphs.
const std::string kProse =
    "The harbour hotel offers forty rooms with a view over the old port and its boats";

TEST(PdfTextHeadings, HeadingTest) {
  struct Case {
    std::string text;
    double size;
    bool heading;
  };
  // The body size is 12, so the limit is 1.14 times that, 13.68: 14 passes and 13.6 does not. The
  // other pairs sit on the limits of 14 words and 120 characters. Each refused line at size 14
  // breaks a single rule, so a failure points to that rule.
  const std::vector<Case> cases = {
      {"Prices and rooms", 14, true},
      {"Prices and rooms", 13.6, false},  // under 1.14 times the body size
      {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen", 14, true},
      {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen", 14, false},
      {"Prices:", 14, false},
      {"Prices;", 14, false},
      {"In 2024", 14, true},
      {"2024", 14, false},  // nothing alphabetic
      {std::string(120, 'x'), 14, true},
      {std::string(121, 'x'), 14, false},
  };
  for (const auto& c : cases) EXPECT_EQ(heading_test(sized(c.text, c.size), 12), c.heading) << c.text;
}

TEST(PdfTextHeadings, MarksFollowTheRepeatedSizes) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<LinePage> pages;
    std::vector<std::string> marked;
  };
  // In the first case 18 is the largest size that occurs twice, so it becomes the second level;
  // the single 28 above it is the title and the repeated 15 below it the third level. Without a
  // larger line, as in the second case, nothing is marked. Matching ignores differences in
  // spacing, since the double space in Big  Title is kept and still found. Marked pages come back
  // with plain newlines, while pages without glyphs come back unchanged, carriage returns
  // included.
  const std::vector<Case> cases = {
      {"title, two headings, two sub-headings",
       {"Big  Title\r\nIntro\r\n" + kProse + "\r\nDetail one\r\n", "Second\n" + kProse + "\nDetail two"},
       {{sized("Big Title", 28), sized("Intro", 18), sized(kProse, 12), sized("Detail one", 15)},
        {sized("Second", 18), sized(kProse, 12), sized("Detail two", 15)}},
       {"# Big  Title\n## Intro\n" + kProse + "\n### Detail one\n", "## Second\n" + kProse + "\n### Detail two\n"}},
      {"no line larger than the top repeated size",
       {"Intro\n" + kProse + "\nSecond\n"},
       {{sized("Intro", 18), sized(kProse, 12), sized("Second", 18)}},
       {"Intro\n" + kProse + "\nSecond\n"}},
      {"a heading twice in the text, once on the line page",
       {"Title\nIntro\n" + kProse + "\nIntro\nSecond\n"},
       {{sized("Title", 28), sized("Intro", 18), sized(kProse, 12), sized("Second", 18)}},
       {"# Title\n## Intro\n" + kProse + "\n## Intro\n## Second\n"}},
      {"a line ending in a colon and a 15-word line",
       {"Title\nIntro\nContents:\none two three four five six seven eight nine ten eleven twelve thirteen "
        "fourteen fifteen\nSecond\n" +
        kProse + "\n"},
       {{sized("Title", 28), sized("Intro", 18), sized("Contents:", 18),
         sized("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen", 18),
         sized("Second", 18), sized(kProse, 12), sized(kProse + " again", 12)}},
       {"# Title\n## Intro\nContents:\none two three four five six seven eight nine ten eleven twelve thirteen "
        "fourteen fifteen\n## Second\n" +
        kProse + "\n"}},
      {"no glyphs", {"Title\r\nIntro", ""}, {{}, {}}, {"Title\r\nIntro", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(mark_headings(c.texts, c.pages), c.marked) << c.name;
}

// ---------------------------------------------------------------- poppler

// A PDF of the given objects (object n is objects[n - 1]) with its
// cross-reference table; object 1 is the catalogue.
std::string make_pdf(const std::vector<std::string>& objects) {
  // Offsets are noted before each object is appended and then padded to ten digits, because table
  // entries have a fixed length of 20 bytes. The first object gives 0000000009 00000 n, as the
  // header is 9 bytes long. The counts are one above the number of objects, for the free entry 0.
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// The length covers the data alone, not the newline before endstream. The extra text goes straight
// after the number, so it must start with a space.
std::string stream_object(const std::string& data, const std::string& extra = "") {
  return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

// The words go into a PDF string as they are, so they must not contain a backslash or an
// unbalanced parenthesis.
std::string text_content(const std::string& words) { return "BT /F1 12 Tf 72 720 Td (" + words + ") Tj ET"; }

// Pages with Helvetica (no font file needed); objects 3.. are the pages,
// then the font, then one content stream per page.
std::string pages_pdf(const std::vector<std::string>& contents, const std::string& second_contents_ref = "") {
  // Object numbers follow from the page count. With three pages, the pages are 3 to 5, the font is
  // 6 and the contents are 7 to 9. Object 2 starts as an empty placeholder, because its list of
  // kids is known only after the loop.
  const std::size_t n = contents.size();
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    // Replaces the reference of the second page only. The content object is still written, so the
    // numbers of the others do not shift.
    std::string ref = i == 1 && !second_contents_ref.empty() ? second_contents_ref
                                                             : std::to_string(4 + n + i) + " 0 R";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                      std::to_string(3 + n) + " 0 R >> >> /Contents " + ref + " >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (const auto& content : contents) objects.push_back(content);
  return make_pdf(objects);
}

TEST(PdfTextExtractor, ThreePagesGiveThreeTextsAndThreeLinePages) {
  TempFolder dir;
  auto path = dir.write("three.pdf", pages_pdf({stream_object(text_content("Page one")),
                                                stream_object(text_content("Page two")),
                                                stream_object(text_content("Page three"))}));
  EXPECT_EQ(pdf_page_texts(path), (std::vector<std::string>{"Page one\n\n", "Page two\n\n", "Page three\n\n"}));
  auto pages = pdf_line_pages(path);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 3u);
  EXPECT_EQ(texts_of((*pages)[2]), std::vector<std::string>{"Page three"});
  // The mean over the line is the 12 set by the Tf operator, which shows that font size and matrix
  // reach the device as they should.
  EXPECT_DOUBLE_EQ((*pages)[2][0].size_sum / static_cast<double>((*pages)[2][0].glyphs), 12);
}

TEST(PdfTextExtractor, PagesStopBeforeTheFirstPageThatReportsAnError) {
  struct Case {
    const char* name;
    std::string second_contents;
    std::string second_ref;
    std::size_t texts;
  };
  // A count of 1 means that the third page is gone too, although nothing is wrong with it: texts
  // stop at the first error. A count of 3 marks what is not an error. A reference to an absent
  // object counts as null in PDF, so that page is merely empty.
  const std::vector<Case> cases = {
      {"contents are a dictionary", "<< /Kind /NotAStream >>", "", 1},
      {"contents name an unknown filter", stream_object(text_content("Page two"), " /Filter /NoSuchDecode"), "",
       1},
      {"contents are a number", stream_object(text_content("Page two")), "42", 1},
      {"contents refer to a missing object (an empty page)", stream_object(text_content("Page two")), "99 0 R",
       3},
      {"unknown operator, worked around", stream_object(text_content("Page two") + " 1 2 frobnicate"), "", 3},
      {"contents null (an empty page)", "null", "", 3},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    std::vector<std::string> contents = {stream_object(text_content("Page one")), c.second_contents,
                                         stream_object(text_content("Page three"))};
    auto path = dir.write("broken.pdf", pages_pdf(contents, c.second_ref));
    ::testing::internal::CaptureStderr();
    auto texts = pdf_page_texts(path);
    auto pages = pdf_line_pages(path);
    // Poppler's own messages must not reach standard error, neither here nor for files it cannot
    // open.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    ASSERT_EQ(texts.size(), c.texts) << c.name;
    EXPECT_EQ(texts[0], "Page one\n\n") << c.name;
    // The two functions differ on failure: the texts keep the pages before the error, while the
    // line pages are all or nothing.
    EXPECT_EQ(pages.has_value(), c.texts == 3) << c.name;
    if (pages) {
      EXPECT_EQ(pages->size(), 3u) << c.name;
    }
  }
}

TEST(PdfTextExtractor, UnreadableFilesGiveNothing) {
  TempFolder dir;
  // Covers content that is no PDF, a path that does not exist and a folder in place of a file.
  for (const auto& path : {dir.write("garbage.pdf", "this is no PDF at all"), dir.path() / "absent.pdf",
                           dir.path()}) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(pdf_page_texts(path).empty()) << path;
    EXPECT_FALSE(pdf_line_pages(path)) << path;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << path;
  }
}

TEST(PdfTextExtractor, TheEmptyUserPasswordIsTried) {
  TempFolder dir;
  const std::string plain = pages_pdf({stream_object(text_content("Locked page"))});
  // Both files share the owner password, so only the user password differs. The one locked with
  // secret has to give the same empty results as an unreadable file.
  for (const std::string user : {"", "secret"}) {
    auto path = dir.path() / ("locked-" + user + ".pdf");
    QPDF pdf;
    pdf.processMemoryFile("plain", plain.data(), plain.size());
    QPDFWriter writer(pdf, path.c_str());
    writer.setR6EncryptionParameters(user.c_str(), "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                     true);
    writer.write();
    EXPECT_EQ(pdf_page_texts(path), user.empty() ? std::vector<std::string>{"Locked page\n\n"}
                                                 : std::vector<std::string>{})
        << user;
    EXPECT_EQ(pdf_line_pages(path).has_value(), user.empty()) << user;
  }
}

// Every call loads its own document: reads on several threads at once give
// what one thread gets.
TEST(PdfTextExtractor, FilesReadAtOnceOnSeveralThreads) {
  TempFolder dir;
  auto path = dir.write("three.pdf", pages_pdf({stream_object(text_content("Page one")),
                                                stream_object(text_content("Page two")),
                                                stream_object(text_content("Page three"))}));
  const auto texts = pdf_page_texts(path);
  const auto pages = pdf_line_pages(path);
  ASSERT_TRUE(pages);
  // One counter per thread, so no two threads write to the same element. A vector of bool would
  // pack them into shared bytes and make these writes a data race.
  std::vector<int> same(4, 0);
  {
    // The inner block ends the life of the threads, and a jthread joins when destroyed, so all the
    // counts are final before they are compared.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < same.size(); ++t) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round) {
          auto lines = pdf_line_pages(path);
          // A round adds 1 only if everything agrees. The check of lines stands before its use, so
          // an empty result counts as a mismatch instead of being dereferenced.
          same[t] += pdf_page_texts(path) == texts && lines && lines->size() == pages->size() &&
                     texts_of((*lines)[1]) == texts_of((*pages)[1]);
        }
      });
    }
  }
  EXPECT_EQ(same, std::vector<int>(4, 20));
}

// Poppler gives no word or line signals; the forwarder makes them from the
// text operators.
TEST(PdfTextExtractor, WordAndLineSignalsFromTextOperators) {
  // At size 12 the TJ number -400 moves the pen 4.8 units to the right, and 30 moves it back by
  // 0.36. The last Td counts from the start of its line, so the text lands at 272, 676. That drop
  // is about 1.2 sizes and to the right, where position alone might not break the line, so the
  // line end signal has to.
  const std::string content =
      // Two text objects on one baseline: one line, a space for the gap.
      "BT /F1 12 Tf 72 720 Td (Hello) Tj ET BT /F1 12 Tf 110 720 Td (World) Tj ET\n"
      // A wide TJ gap is a word break, a kerning step is not.
      "BT /F1 12 Tf 72 690 Td [(Sep) -400 (arate) 30 (ly)] TJ\n"
      // Moved 14 down and to the right of the end: a new line all the same.
      "200 -14 Td (Indented) Tj ET\n";
  TempFolder dir;
  auto path = dir.write("signals.pdf", pages_pdf({stream_object(content)}));
  auto pages = pdf_line_pages(path);
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ(texts_of((*pages)[0]), (std::vector<std::string>{"Hello World", "Sep arately", "Indented"}));
}

// ---------------------------------------------------------------- LibreOffice

TEST(PdfTextOffice, TitleAndHeadingsOfAWriterPdfAreMarked) {
  auto office = office_on_path();
  // A missing LibreOffice fails the test and does not skip it, so a setup without it is noticed.
  ASSERT_TRUE(office) << "LibreOffice (soffice) is not on PATH; scripts/setup.sh installs it "
                         "(libreoffice-writer-nogui)";
  TempFolder dir;
  const std::string prose =
      "The harbour hotel offers forty rooms with a view over the old port, where the fishing boats "
      "come in at dawn and the market opens soon after. Guests can walk to the station in ten minutes.";
  // Plain paragraphs with font sizes and no heading tags, so the marks can come from size alone.
  // The two lines of 18 points make that size a repeated one, and the single line of 28 stands
  // above it.
  auto html = dir.write(
      "report.html",
      "<html><body>"
      "<p style=\"font-size:28pt\">Harbour Hotel Report</p>"
      "<p style=\"font-size:12pt\">" + prose + "</p>"
      "<p style=\"font-size:18pt\">Rooms and Views</p>"
      "<p style=\"font-size:12pt\">" + prose + "</p>"
      "<p style=\"font-size:18pt\">Prices and Seasons</p>"
      "<p style=\"font-size:12pt\">" + prose + "</p>"
      "</body></html>");
  auto out = dir.path() / "out";
  // The profile lies in the temporary folder, so the run neither touches the user's settings nor
  // collides with an office that is already open. The import filter is named to have the page
  // loaded as a Writer document.
  std::string command = "'" + office->string() + "' -env:UserInstallation=file://" +
                        (dir.path() / "profile").string() +
                        " --headless --infilter='HTML (StarWriter)' --convert-to pdf --outdir '" + out.string() +
                        "' '" + html.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto pdf = out / "report.pdf";

  auto texts = pdf_page_texts(pdf);
  auto pages = pdf_line_pages(pdf);
  ASSERT_TRUE(pages);
  // The texts and the line pages come from separate reads and are paired by index, so their
  // numbers must agree before they are combined.
  ASSERT_EQ(pages->size(), texts.size());
  std::vector<std::string> marked_lines;
  for (const auto& page : mark_headings(texts, *pages)) {
    std::stringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
      // Picks out just the marked lines, so the comparison does not depend on where the PDF wraps
      // the prose. It also fails if a prose line is marked by mistake.
      if (!line.empty() && line[0] == '#') marked_lines.push_back(line);
    }
  }
  EXPECT_EQ(marked_lines, (std::vector<std::string>{"# Harbour Hotel Report", "## Rooms and Views",
                                                    "## Prices and Seasons"}));
}

}  // namespace
}  // namespace kestrabel::ingest
