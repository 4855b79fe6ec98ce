/*
 * Builds PDFs in memory, writes them to a temporary folder and checks what the reader returns:
 * text, page regions and an optional note. The guard tests use streams that are short on disk and
 * huge once unpacked, and measure some reads in a forked child so that their memory is counted
 * apart from the parent's. The later tests cover passwords, page numbers, the word count that
 * leads to recognition, and damaged input. Each call of read_pdf gets a recogniser without an
 * engine, so a document that goes to recognition shows it in its note.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "pdf/pdf_objects.hpp"  // qpdf set up as the library uses it

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/pdf/pdf.hpp"
#include "pdf/pdf_guard.hpp"
#include "pdf_files.hpp"
#include "test_files.hpp"
#include "zip_files.hpp"

namespace kestrabel::ingest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace kestrabel::ingest::testing;

constexpr std::uint64_t MiB = 1048576;

// Compared as a whole string, so a changed word in the library's sentence fails these tests even
// when the refusal itself still works.
const std::string kOverSize =
    "something inside this PDF unpacks to more than 128 MB, which is more than this will hold in memory at "
    "once, so nothing has been taken from it. A file gets that way from being generated rather than saved "
    "by hand; opening it in a viewer and printing it to a new PDF usually settles it.";

// A document sent to recognition comes back with this message as its note. Tests that expect no
// note therefore need at least twenty words in their PDF.
const Recogniser kNoEngine{nullptr, "no engine here"};

// What one object of a guard fixture holds.
struct Body {
  // The first kind gets a sound dictionary, the other two a broken one. UNREADABLE still carries
  // zlib data and UNREADABLE_RAW carries plain varied bytes, so size means unpacked bytes for the
  // first two and stored bytes for the last.
  enum Kind { READABLE, UNREADABLE, UNREADABLE_RAW } kind;
  std::uint64_t size;
};

// Packs each size once, since the cases ask for 120 MiB again and again. An empty entry means not
// packed yet, which works because zlib output is never empty. The returned reference stays valid
// while the cache grows, as std::map does not move its elements.
const std::string& zeros_zlib(std::uint64_t size) {
  static std::map<std::uint64_t, std::string> cache;
  auto& entry = cache[size];
  if (entry.empty()) entry = zlib_of("", size);
  return entry;
}

// A one-page document followed by the given stream objects, none of them
// used by the page. The unreadable ones have dictionaries qpdf gives up on.
std::string guard_fixture(const std::vector<Body>& bodies) {
  return pdf_with_pages([&](PdfWriter& pdf) {
    for (const auto& body : bodies) {
      if (body.kind == Body::READABLE) {
        pdf.add_stream("/Filter /FlateDecode", zeros_zlib(body.size));
        continue;
      }
      std::string data = body.kind == Body::UNREADABLE ? zeros_zlib(body.size)
                                                       : varied_bytes(static_cast<std::size_t>(body.size), 7);
      // The stray parentheses spoil the dictionary, and no /Length is given. The data between the
      // stream keywords is left intact, so for UNREADABLE there is still something to unpack and
      // count.
      pdf.add("<< /Filter /FlateDecode ) ) ) ) ) ) ) ) ) >>\nstream\n" + data + "\nendstream");
    }
    return std::vector<PageParts>{{text_content({"a page"}), ""}};
  });
}

struct GuardCase {
  const char* name;
  std::vector<Body> bodies;
  bool refused;
};

TEST(PdfGuard, RefusesWhatUnpacksBeyondTheCaps) {
  // The cases sit on both sides of two limits: 128 MiB for one object, and a total for unreadable
  // ones. Four of 120 MiB make 480, which leaves 32 of 512: a fifth of 120 is refused, while one
  // of 30 fits. Had the raw 40 MiB before that 30 been counted, the total would have been passed.
  // Readable objects reach 600 MiB together without a refusal.
  const std::vector<GuardCase> cases = {
      {"one stream one byte over 128 MiB", {{Body::READABLE, 128 * MiB + 1}}, true},
      {"one stream of exactly 128 MiB", {{Body::READABLE, 128 * MiB}}, false},
      {"five readable streams of 120 MiB (no total for loaded objects)",
       std::vector<Body>(5, {Body::READABLE, 120 * MiB}), false},
      {"five unreadable objects of 120 MiB, the fifth over the 32 MiB left",
       std::vector<Body>(5, {Body::UNREADABLE, 120 * MiB}), true},
      {"an unreadable body that is no zlib data costs nothing",
       {{Body::UNREADABLE, 120 * MiB},
        {Body::UNREADABLE, 120 * MiB},
        {Body::UNREADABLE, 120 * MiB},
        {Body::UNREADABLE, 120 * MiB},
        {Body::UNREADABLE_RAW, 40 * MiB},
        {Body::UNREADABLE, 30 * MiB}},
       false},
      {"an unreadable object over 128 MiB alone", {{Body::UNREADABLE, 128 * MiB + 1}}, true},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    auto path = folder.write("guard.pdf", guard_fixture(c.bodies));
    EXPECT_EQ(pdf_unpacks_too_much(path), c.refused) << c.name;
  }
}

// The fixture also has a page with text on it, so the empty text shows that a refusal drops the
// whole document and not just the oversized stream.
TEST(PdfGuard, RefusalIsTheEmptyResultWithTheSentence) {
  TempFolder folder;
  auto path = folder.write("big.pdf", guard_fixture({{Body::READABLE, 128 * MiB + 1}}));
  auto document = read_pdf(path, kNoEngine);
  EXPECT_EQ(document.note, kOverSize);
  EXPECT_TRUE(document.text.empty());
  EXPECT_TRUE(document.regions.empty());
  EXPECT_TRUE(document.images.empty());
}

// 7-byte entries of a cross-reference stream with /W [1 4 2].
std::string xref_entry(int type, std::uint64_t field2, int field3) {
  // One byte of type, four of field2 and two of field3, high byte first as the format demands. An
  // object at offset 9 gives 01 00 00 00 09 00 00, and a field3 of 65535 gives FF FF at the end.
  std::string e(1, static_cast<char>(type));
  for (int i = 3; i >= 0; --i) e += static_cast<char>((field2 >> (8 * i)) & 0xFF);
  e += static_cast<char>((field3 >> 8) & 0xFF);
  e += static_cast<char>(field3 & 0xFF);
  return e;
}

// Catalog and page tree plainly, then a cross-reference stream whose data
// unpacks to `padding` bytes beyond its entries.
std::string huge_xref_stream(std::uint64_t padding) {
  std::string f = "%PDF-1.5\n";
  // Each offset is the length of the file so far, so it has to be taken just before its object is
  // appended. The catalog lands at 9, right after the header line.
  std::size_t catalog = f.size();
  f += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  std::size_t tree = f.size();
  f += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  std::size_t xref = f.size();
  std::string entries = xref_entry(0, 0, 65535) + xref_entry(1, catalog, 0) + xref_entry(1, tree, 0) +
                        xref_entry(1, xref, 0);
  // The four entries come first and fill 28 bytes, which is all that /Size 4 calls for. The
  // padding behind them is surplus, so the table stays complete however large the stream unpacks.
  std::string data = zlib_of(entries, padding);
  f += "3 0 obj\n<< /Type /XRef /Size 4 /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " +
       std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  return f;
}

// Catalog and page tree inside an object stream padded to `padding` bytes,
// listed by a plain cross-reference stream.
std::string huge_object_stream(std::uint64_t padding) {
  std::string objects = "<< /Type /Catalog /Pages 2 0 R >>\n<< /Type /Pages /Kids [] /Count 0 >>\n";
  std::string index = "1 0 2 35 ";
  // Padding with spaces keeps what follows the two objects as white space, which PDF syntax
  // ignores.
  std::string data = zlib_of(index + objects, padding, ' ');
  std::string f = "%PDF-1.5\n";
  std::size_t container = f.size();
  f += "3 0 obj\n<< /Type /ObjStm /N 2 /First " + std::to_string(index.size()) +
       " /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
       "\nendstream\nendobj\n";
  std::size_t xref = f.size();
  // A type 2 entry names the containing object stream, here object 3, and a position in it. The
  // catalog and the page tree can thus be reached only by unpacking that stream. This table is
  // stored unpacked, five entries of 7 bytes, so the container alone is large.
  std::string entries = xref_entry(0, 0, 65535) + xref_entry(2, 3, 0) + xref_entry(2, 3, 1) +
                        xref_entry(1, container, 0) + xref_entry(1, xref, 0);
  f += "4 0 obj\n<< /Type /XRef /Size 5 /W [1 4 2] /Root 1 0 R /Length " + std::to_string(entries.size()) +
       " >>\nstream\n" + entries + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return f;
}

// Finds the line that begins with the field name and reads the number after its colon; stol skips
// the leading blanks and stops before the unit. The result is -1 when the field or the file is
// missing.
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// How far the resident memory of a forked child rose above what it started
// with while it ran `work`, in KiB (the high-water mark is reset first).
long peak_growth_kb(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  // The work runs in a child because a process's peak also covers whatever ran in it earlier, such
  // as the guard tests before this one. The single result comes back through the pipe.
  if (pid == 0) {
    close(fds[0]);
    long before = -1;
    int reset = open("/proc/self/clear_refs", O_WRONLY);
    // On Linux, writing 5 here lowers the high-water mark to the present resident size. It has to
    // come before the baseline is read and before the work.
    if (reset >= 0 && write(reset, "5", 1) == 1) before = status_kb("VmRSS");
    if (reset >= 0) close(reset);
    rusage usage{};
    // Without the reset the old peak is the only usable baseline: growth then shows just what goes
    // beyond it, instead of counting earlier use as the work's own.
    if (before < 0) {
      getrusage(RUSAGE_SELF, &usage);
      before = usage.ru_maxrss;
    }
    work();
    long peak = status_kb("VmHWM");
    getrusage(RUSAGE_SELF, &usage);
    peak = std::max(peak, usage.ru_maxrss);
    long growth = peak - before;
    ssize_t written = write(fds[1], &growth, sizeof growth);
    // Leaves without running exit handlers or flushing stream buffers copied from the parent,
    // which would otherwise print pending test output twice.
    _exit(written == sizeof growth ? 0 : 1);
  }
  // The parent's write end must be closed before the read. If the child dies without writing, the
  // read then sees end of file and the result is -1; with this end open it would wait for ever.
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  // Reaps the child so that no zombie is left. Its exit status is not looked at, as a failed write
  // already shows up as a short read.
  waitpid(pid, &status, 0);
  return growth;
}

TEST(PdfGuard, GigabyteStructureStreamsAreRefusedWithinBoundedMemory) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Both files are built here, before the forks, so the cost of packing them is part of the
  // baseline and not of the measured growth.
  const std::vector<Case> cases = {
      {"cross-reference stream of 1 GiB", huge_xref_stream(1024 * MiB)},
      {"object stream of 1 GiB", huge_object_stream(1024 * MiB)},
  };
  // The measure itself sees an allocation of 64 MiB.
  long calibration = peak_growth_kb([] {
    // Filling with ones touches every page, which makes the block resident. The volatile sum keeps
    // the reads from being optimised away. 64 MiB is 65536 KiB, and the check below asks for
    // 61440, leaving some room.
    std::vector<char> block(64 * MiB, 1);
    volatile char sum = 0;
    for (std::size_t i = 0; i < block.size(); i += 4096) sum = static_cast<char>(sum + block[i]);
  });
  EXPECT_GE(calibration, 60 * 1024);
  TempFolder folder;
  for (const auto& c : cases) {
    auto path = folder.write("huge.pdf", c.bytes);
    long growth = peak_growth_kb([&] { (void)read_pdf(path, kNoEngine); });
    std::cout << "[ measured ] " << c.name << ": peak resident growth " << growth / 1024 << " MiB\n";
    // A failed measurement is -1 and would pass the upper bound below, so it is ruled out first.
    // That bound is 256 MiB, a quarter of what the stream unpacks to.
    EXPECT_GE(growth, 0) << c.name;
    EXPECT_LT(growth, 256 * 1024) << c.name;
    // The child's document is lost with the child, so the file is read once more here to see the
    // note.
    EXPECT_EQ(read_pdf(path, kNoEngine).note, kOverSize) << c.name;
  }
}

void write_encrypted(const std::filesystem::path& path, const std::string& plain, const char* user,
                     bool r6) {
  QPDF source;
  source.setSuppressWarnings(true);
  source.processMemoryFile("plain", plain.data(), plain.size());
  QPDFWriter writer(source, path.c_str());
  // The owner password is fixed, so the user password alone decides whether the file opens without
  // one. The booleans before the print setting grant the permissions; after it comes metadata
  // encryption, and for R4 also the choice of AES. All of this must be set before write().
  if (r6) {
    writer.setR6EncryptionParameters(user, "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
  } else {
    writer.setR4EncryptionParametersInsecure(user, "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                             true, true);
  }
  writer.write();
}

TEST(PdfOpening, EmptyUserPasswordReadsAndAnyOtherIsRefused) {
  TempFolder folder;
  // Twenty-five words are enough to stay clear of recognition, so a file that opens has no note at
  // all.
  const std::string plain = text_pdf({words(25)});
  struct Case {
    const char* name;
    const char* user;
    bool r6;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"R4 with an empty user password", "", false, true},
      {"R6 with an empty user password", "", true, true},
      {"R6 needing a password", "secret", true, false},
  };
  for (const auto& c : cases) {
    auto path = folder.path() / "locked.pdf";
    write_encrypted(path, plain, c.user, c.r6);
    auto document = read_pdf(path, kNoEngine);
    if (c.reads) {
      EXPECT_THAT(document.text, HasSubstr("w25")) << c.name;
      EXPECT_EQ(document.note, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(document.note) << c.name;
      EXPECT_THAT(*document.note, StartsWith("this PDF could not be read: ")) << c.name;
      // Longer than the prefix means that a reason follows the colon.
      EXPECT_GT(document.note->size(), std::string("this PDF could not be read: ").size()) << c.name;
      EXPECT_TRUE(document.text.empty());
    }
  }
}

TEST(PdfStructure, PagesAreSeparatedByOneFormFeedWithARegionEach) {
  TempFolder folder;
  // Each page is below twenty words but the three together hold 24, and no note is expected: the
  // count is taken over the document.
  auto path = folder.write("three.pdf", text_pdf({words(8), words(8), words(8)}));
  auto document = read_pdf(path, kNoEngine);
  EXPECT_EQ(std::count(document.text.begin(), document.text.end(), '\f'), 2);
  ASSERT_EQ(document.regions.size(), 3u);
  EXPECT_EQ(document.regions[0].start, 0u);
  EXPECT_EQ(document.regions[1].start, document.text.find('\f') + 1);
  // Regions are half open and the form feed belongs to neither neighbour, so the next region
  // starts one past the previous end.
  EXPECT_EQ(document.regions[1].end + 1, document.regions[2].start);
  EXPECT_EQ(document.regions[2].end, document.text.size());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(document.regions[i].page, i + 1);
    EXPECT_FALSE(document.regions[i].confidence);
  }
  EXPECT_EQ(document.note, std::nullopt);
}

// Pages of 25 words, "missing" for a page tree entry naming an object the
// file lacks.
std::string pdf_with_gaps(const std::vector<std::string>& pages) {
  return pdf_with_pages([&](PdfWriter&) {
    std::vector<PageParts> parts;
    for (const auto& page : pages) {
      // The name plus 24 words makes 25, so even a file with a single page left needs no
      // recognition. The name at the start tells the pages apart.
      PageParts part{text_content({page + " " + words(24)}), ""};
      part.missing = page == "missing";
      parts.push_back(part);
    }
    return parts;
  });
}

TEST(PdfStructure, APageTheTreeCannotGiveIsLeftOutAndTheOthersKeepTheirNumbers) {
  struct Case {
    std::vector<std::string> pages;
    std::vector<std::uint64_t> read;  // the page numbers of the regions
    std::string note;
  };
  const std::vector<Case> cases = {
      {{"first", "missing", "third", "fourth"}, {1, 3, 4},
       "page 2 could not be found in the file, so it has been left out."},
      {{"missing", "second"}, {2}, "page 1 could not be found in the file, so it has been left out."},
      {{"first", "missing", "missing"}, {1},
       "page 2 could not be found in the file, so it has been left out. page 3 could not be found in the "
       "file, so it has been left out."},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    auto path = folder.write("gap.pdf", pdf_with_gaps(c.pages));
    auto document = read_pdf(path, kNoEngine);
    EXPECT_EQ(document.note, c.note) << c.pages.size();
    ASSERT_EQ(document.regions.size(), c.read.size()) << c.note;
    for (std::size_t i = 0; i < c.read.size(); ++i) {
      const auto& region = document.regions[i];
      EXPECT_EQ(region.page, c.read[i]) << c.note;
      // Page n starts after n - 1 form feeds and holds its own words.
      auto before = document.text.substr(0, region.start);
      // A page left out still keeps its form feed. With page 2 missing, page 3 starts after two of
      // them, so counting form feeds gives the true page number.
      EXPECT_EQ(std::count(before.begin(), before.end(), '\f'), static_cast<long>(c.read[i] - 1)) << c.note;
      EXPECT_THAT(document.text.substr(region.start, region.end - region.start),
                  StartsWith(c.pages[c.read[i] - 1] + " w1"))
          << c.note;
    }
  }
}

TEST(PdfStructure, PlacesFollowTheTreeWhateverTheReaderSkipsOrCopies) {
  // The default object number stands for a page written straight into the tree, which has no
  // number of its own. The copy has a number that no leaf carries.
  const QPDFObjGen a(3, 0), b(4, 0), gone(7, 0), copy(9, 0), in_place;
  const pdf::PageTreeLeaf page_a{a, true}, page_b{b, true}, missing{gone, false}, written_in_place{in_place, true};
  struct Case {
    const char* name;
    std::vector<pdf::PageTreeLeaf> leaves;
    std::vector<QPDFObjGen> pages;
    std::vector<std::uint32_t> places;
  };
  // Each page gets its 1-based place among the leaves. In the copy case, page 9 matches no leaf
  // and takes the next usable one: leaf 2 is a gap, so it gets place 3 and b gets 4. With no tree,
  // or past its last leaf, places simply count on.
  const std::vector<Case> cases = {
      {"every leaf usable", {page_a, page_b}, {a, b}, {1, 2}},
      {"a gap the reader skips", {page_a, missing, page_b}, {a, b}, {1, 3}},
      {"a gap the reader lists", {page_a, missing, page_b}, {a, gone, b}, {1, 2, 3}},
      {"the same page twice, the second a copy", {page_a, missing, page_a, page_b}, {a, copy, b}, {1, 3, 4}},
      {"the same page twice, both named", {page_a, page_a}, {a, a}, {1, 2}},
      {"pages written in place", {written_in_place, missing, written_in_place}, {copy, in_place}, {1, 3}},
      {"no tree", {}, {a, b}, {1, 2}},
      {"more pages than leaves", {page_a}, {a, b}, {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf::page_places(c.leaves, c.pages), c.places) << c.name;
}

TEST(PdfStructure, FewerThanTwentyWordsGoToRecognition) {
  TempFolder folder;
  // Nineteen and twenty lie on either side of the limit. The text is kept in both cases; only the
  // note tells that recognition was wanted.
  for (int count : {19, 20}) {
    auto path = folder.write("words.pdf", text_pdf({words(count)}));
    auto document = read_pdf(path, kNoEngine);
    EXPECT_THAT(document.text, HasSubstr("w" + std::to_string(count))) << count;
    EXPECT_EQ(document.note, count < 20 ? std::optional<std::string>("no engine here") : std::nullopt) << count;
  }
}

TEST(PdfStructure, PagesPreviewReadsThroughReadDocument) {
  TempFolder folder;
  auto path = folder.path() / "Letter.pages";
  ASSERT_TRUE(make_zip(path, {{"Data/image.png", "x"}, {"QuickLook/Preview.pdf", text_pdf({words(30)})}}));
  auto document = read_document(path);
  EXPECT_THAT(document.text, HasSubstr("w30"));
  EXPECT_EQ(document.note, std::nullopt);
}

TEST(PdfBadInput, DamagedFilesEndInSentences) {
  TempFolder folder;
  const std::string whole = text_pdf({words(25), words(25)});
  std::vector<std::string> inputs;
  // The cuts run from an empty file to one that lacks just its last 30 bytes. Some may still be
  // readable after repair, so a note is optional here, and the one outcome ruled out is the
  // sentence about a stopped reader.
  for (std::size_t cut : {std::size_t{0}, std::size_t{9}, std::size_t{40}, whole.size() / 2, whole.size() - 30}) {
    inputs.push_back(whole.substr(0, cut));
  }
  inputs.push_back(varied_bytes(3000, 1));
  inputs.push_back("%PDF-1.4\n" + varied_bytes(3000, 2));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto path = folder.write("damaged.pdf", inputs[i]);
    auto document = read_document(path);
    if (document.note) {
      EXPECT_THAT(*document.note, Not(StartsWith("the reader for .pdf files stopped"))) << i;
    }
  }
  // Pure noise has nothing to repair, so here the note is required and must be the PDF reader's
  // own.
  auto random = read_document(folder.write("noise.pdf", varied_bytes(5000, 3)));
  ASSERT_TRUE(random.note);
  EXPECT_THAT(*random.note, StartsWith("this PDF could not be read: "));
  EXPECT_TRUE(random.text.empty());
}

}  // namespace
}  // namespace kestrabel::ingest
