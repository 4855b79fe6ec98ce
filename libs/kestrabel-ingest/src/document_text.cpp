/*
 * Turns one file on disk into text, or into a note saying why none was taken. read_document is the
 * way in: it turns folders away, lets dispatch pick a reader by extension, makes a note of a
 * thrown exception, then settles line ends and adds a note to near-empty results. Refusals travel
 * as ordinary DocumentText values with the note set, so a caller looks at the note instead of
 * catching errors. The plain-text, HTML and RTF readers share read_text_file, which bounds what is
 * held in memory, while a Pages file takes a detour through a temporary PDF.
 */
#include "kestrabel/ingest/document_text.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <exception>

#include "kestrabel/ingest/files/archive.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/pdf/pdf.hpp"
#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "kestrabel/ingest/text/docx.hpp"
#include "kestrabel/ingest/text/html_text.hpp"
#include "kestrabel/ingest/text/rtf_text.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/utf8_text.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

constexpr const char* kFolderSentence =
    "is a folder rather than a single file (older Pages, Numbers and Keynote documents are saved "
    "that way), so it has not been opened. Exporting it as PDF and adding the PDF instead works.";
// 128 MB as whole_megabytes counts it: 128 * 1048576 bytes.
constexpr std::uint64_t kPagesPreviewBudget = 134217728;

// Leaves the note unset, which lets read_document add its own when the text turns out to be short.
DocumentText with_text(std::string text) {
  DocumentText out;
  out.text = std::move(text);
  return out;
}

// The text comes from the PDF preview stored in the archive, not from the document's own data.
// read_pdf takes a path, so the preview has to be written to disk first.
DocumentText read_pages(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return unreadable_document("could not be opened: " + file.error().text);
  auto archive = ZipArchive::open(std::move(*file));
  if (!archive) {
    return unreadable_document("this does not look like a Pages document inside: " + archive.error());
  }
  std::optional<std::string> preview;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    auto name = archive->entry_name(i);
    if (!name) continue;
    // Lower case is for the comparison alone; the stored spelling is what gets kept, because the
    // later lookup matches names exactly. The slash in the last test keeps out a name such as
    // mypreview.pdf.
    std::string folded = ascii_lower(*name);
    if (folded == "preview.pdf" || folded == "quicklook/preview.pdf" ||
        std::string_view(folded).ends_with("/preview.pdf")) {
      preview = *name;
      break;
    }
  }
  if (!preview) {
    return unreadable_document(
        "This Pages file has no PDF preview. Export it as PDF or Word and try again.");
  }
  // read_archive_entry lowers the budget it is given, so it gets a variable and not the constant.
  std::uint64_t budget = kPagesPreviewBudget;
  auto entry = read_archive_entry(*archive, *preview, budget);
  // The size in the sentence is rounded down: 200000000 bytes is reported as 190 MB.
  if (entry.kind == ArchiveEntry::Kind::OVER_BUDGET) {
    return unreadable_document(
        "the PDF preview in this Pages file unpacks to " +
        std::to_string(std::max<std::uint64_t>(whole_megabytes(entry.size), 1)) +
        " MB, which is more than this will hold in memory at once, so nothing has been taken from "
        "it. Exporting the document as PDF from Pages and adding that PDF instead usually settles "
        "it.");
  }
  if (entry.kind == ArchiveEntry::Kind::UNREADABLE) {
    return unreadable_document(
        "The PDF preview in this Pages file could not be read. Export it as PDF and try again.");
  }
  // mkstemps replaces the six X's in place, so name holds the real path afterwards. The 4 is the
  // length of ".pdf", the ending it has to leave alone.
  std::string name = (std::filesystem::temp_directory_path() / ".tmpXXXXXX.pdf").string();
  int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) {
    return unreadable_document("the Pages preview could not be opened: " +
                               FileError::system(errno).text);
  }
  std::size_t written = 0;
  // write may take fewer bytes than offered, so the loop moves on by what was taken and repeats a
  // call that a signal interrupted.
  while (written < entry.bytes.size()) {
    ssize_t n = ::write(fd, entry.bytes.data() + written, entry.bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close and unlink, which may change errno.
      int code = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return unreadable_document("the Pages preview could not be opened: " +
                                 FileError::system(code).text);
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Deletes the temporary file when the function is left, also if read_pdf throws. The failure
  // path above returns before this exists and so does its own unlink.
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{name};
  return read_pdf(name);
}

// The reader of the extension's row in the table of file kinds.
DocumentText dispatch(const std::filesystem::path& path, const std::string& ext) {
  // An extension without a row and a row whose reader is NONE, such as json, both end at the
  // closing sentence.
  const FileKind* kind = file_kind(ext);
  switch (kind ? kind->reader : Reader::NONE) {
    case Reader::PLAIN_TEXT: {
      auto bytes = read_text_file(path);
      if (auto* refusal = std::get_if<DocumentText>(&bytes)) return std::move(*refusal);
      return with_text(decode_text(std::get<std::string>(bytes)));
    }
    case Reader::HTML: {
      // The text is already decoded here, unlike the bytes read_text_file gives the other two
      // cases.
      auto text = read_html_file(path);
      if (auto* refusal = std::get_if<DocumentText>(&text)) return std::move(*refusal);
      return with_text(html_to_text(std::get<std::string>(text)));
    }
    case Reader::RTF: {
      auto bytes = read_text_file(path);
      if (auto* refusal = std::get_if<DocumentText>(&bytes)) return std::move(*refusal);
      return with_text(rtf_to_text(std::string_view(std::get<std::string>(bytes))));
    }
    case Reader::DOCX: return read_docx(path);
    case Reader::PDF: return read_pdf(path);
    case Reader::SPREADSHEET: return read_spreadsheet(path);
    case Reader::PICTURE: return read_picture_file(path);
    case Reader::PAGES: return read_pages(path);
    case Reader::OLD_WORD:
      return unreadable_document(
          "This is the old Word format. Open it in Word and save as .docx, or export a PDF.");
    case Reader::KEYNOTE_NUMBERS:
      return unreadable_document(
          "Keynote and Numbers files cannot be read directly. Export to PDF and try again.");
    case Reader::NONE: break;
  }
  return unreadable_document("nothing here reads a ." + ext + " file");
}

// "a\r\nb\rc" becomes "a\nb\nc". Text without a \r is left untouched and not copied.
void normalise_line_ends(std::string& text) {
  if (text.find('\r') == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Steps over the \n of a pair; otherwise one line end would become two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  text = std::move(out);
}

}  // namespace

// Rounds down, so anything under 1048576 bytes gives 0.
std::uint64_t whole_megabytes(std::uint64_t bytes) { return bytes / 1048576; }

DocumentText unreadable_document(std::string sentence) {
  DocumentText out;
  out.note = std::move(sentence);
  return out;
}

DocumentText text_too_large(std::uint64_t size) {
  return unreadable_document(
      "this file is " + std::to_string(whole_megabytes(size)) +
      " MB of text, which is more than this will read at once, so nothing has been taken from "
      "it. A file that size has usually been generated rather than written; keeping only the "
      "part being compared brings it within reach.");
}

// The size is checked before opening, to refuse a large file without reading it, and again while
// reading, since the file may grow in between. Exactly TEXT_FILE_CAP bytes is still accepted.
std::variant<std::string, DocumentText> read_text_file(const std::filesystem::path& path) {
  auto facts = path_facts(path);
  if (!facts) return unreadable_document("could not be read: " + facts.error().text);
  // A pipe, device or socket is refused here as folders and links are.
  if (!facts->regular) return unreadable_document(NOT_ORDINARY_FILE);
  if (facts->size > TEXT_FILE_CAP) return text_too_large(facts->size);
  auto file = open_ordinary_file(path);
  if (!file) return unreadable_document("could not be read: " + file.error().text);
  // Never more than the cap plus one byte, whatever the file does meanwhile.
  std::string bytes(static_cast<std::size_t>(std::min(facts->size, TEXT_FILE_CAP) + 1), '\0');
  std::size_t got = 0;
  for (;;) {
    // A full buffer must grow before the next read, because reading into an empty span returns 0
    // and would pass for the end of the file. A 100-byte file starts with room for 101, so its end
    // is found without growing. If it has grown and fills those 101, the buffer goes to 101 * 2 +
    // 4096 = 4298 bytes, or to the cap plus one if that is less.
    if (got == bytes.size()) {
      if (got > TEXT_FILE_CAP) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 4096, TEXT_FILE_CAP + 1));
    }
    auto n = file->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()) + got,
                                                bytes.size() - got));
    if (!n) return unreadable_document("could not be read: " + n.error().text);
    if (*n == 0) break;
    got += *n;
  }
  // Reading stopped one byte past the cap, so the full size is not known and the cap plus one
  // stands in for it.
  if (got > TEXT_FILE_CAP) return text_too_large(TEXT_FILE_CAP + 1);
  bytes.resize(got);
  return bytes;
}

std::variant<std::string, DocumentText> read_html_file(const std::filesystem::path& path) {
  auto bytes = read_text_file(path);
  if (auto* refusal = std::get_if<DocumentText>(&bytes)) return std::move(*refusal);
  return decode_text(std::get<std::string>(bytes));
}

// Shares the work of the variant that reports offsets and drops them, so both give the same text.
std::string tidy_lines(std::string_view text) {
  std::vector<std::uint64_t> none;
  return tidy_lines_with_offsets(text, none);
}

// Counts each step from space to non-space, so "a  b" gives 2 and spaces at either end add
// nothing. ASCII is tested directly; other bytes go through utf8_at, with n as the distance to the
// next character.
std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = 1;
    bool space;
    if (auto b = static_cast<unsigned char>(text[i]); b < 0x80) {
      space = b == ' ' || (b >= '\t' && b <= '\r');
    } else {
      space = is_unicode_space(utf8_at(text, i, n));
    }
    if (!space && !in_word) ++words;
    in_word = !space;
    i += n;
  }
  return words;
}

DocumentText read_document(const std::filesystem::path& path) {
  std::string ext = file_extension(path).value_or("");
  DocumentText result;
  bool finished = false;
  // When the facts cannot be read, the path still goes to dispatch, and the answer chosen there
  // stands.
  if (auto facts = path_facts(path); facts) {
    if (facts->kind == PathKind::FOLDER) {
      result = unreadable_document(kFolderSentence);
      finished = true;
    } else if (facts->kind == PathKind::LINK) {
      result = unreadable_document(NOT_ORDINARY_FILE);
      finished = true;
    }
  }
  if (finished) return result;
  try {
    // A reader that throws never gets to assign result, and the handlers replace it whole, so no
    // partial text or images come out.
    result = dispatch(path, ext);
  } catch (const std::exception& e) {
    std::string reason = e.what();
    if (reason.empty()) reason = "it gave no reason";
    result = unreadable_document("the reader for ." + ext + " files stopped part way through this one (" +
                                 reason +
                                 "), so nothing has been taken from it. Re-saving or re-exporting it "
                                 "from the application that made it usually produces a file this can read.");
  } catch (...) {
    result = unreadable_document("the reader for ." + ext +
                                 " files stopped part way through this one (it gave no reason), so "
                                 "nothing has been taken from it. Re-saving or re-exporting it from "
                                 "the application that made it usually produces a file this can read.");
  }
  normalise_line_ends(result.text);
  // A reader's own note is kept. Otherwise 19 words earn a note and 20 do not; the short text
  // stays in the result beside the note.
  if (!result.note && count_words(result.text) < 20) {
    if (!result.images.empty()) {
      std::size_t n = result.images.size();
      result.note = "no text came out of this, only " + std::to_string(n) + " image" +
                    (n == 1 ? "" : "s") + ". It is most likely a scan.";
    } else {
      result.note = "no text came out of this, and nothing on it could be recognised as text either.";
    }
  }
  return result;
}

}  // namespace kestrabel::ingest
