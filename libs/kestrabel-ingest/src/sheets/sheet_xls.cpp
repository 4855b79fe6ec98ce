// Our reader of old-style workbooks (BIFF8 and BIFF5): the workbook stream
// out of the compound document, its globals, and each sheet's cells.

#include <cstring>

#include "kestrabel/ingest/sheets/biff.hpp"
#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "sheets/biff_text.hpp"
#include "sheets/sheet_reader.hpp"
#include "kestrabel/foundation/byte_order.hpp"

namespace kestrabel::ingest {

namespace {

using Bytes = std::span<const std::uint8_t>;


// The value may start at any offset, so it is copied out rather than read through a cast pointer.
// Nothing is checked here: the caller must know that eight bytes follow `at`, as the size tests of
// 14 and 20 in range() ensure.
double f64(Bytes b, std::size_t at) {
  double value = 0;
  std::memcpy(&value, b.data() + at, 8);
  return value;
}

// An RK number packs a value into 30 bits above two flags. Bit 1 marks a signed integer, otherwise
// the 30 bits are the top of a double whose other bits are zero; bit 0 asks for a division by 100.
// So 0x134B has both flags set, holds 1234 and gives 12.34, while 0x3FF00000 gives 1.
std::string rk_text(std::uint32_t rk) {
  double value = 0;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&value, &bits, 8);
  }
  if (rk & 1) value /= 100;
  return float_text(value);
}

// A record and the CONTINUE records after it, read as one run of bytes in
// which a string's characters may go on in the next piece.
struct Record {
  std::uint16_t type = 0;
  std::vector<Bytes> pieces;
};

// Needs pos <= stream.size(), or the unsigned subtraction wraps; each advance keeps to that. On
// success `record` holds at least one piece, possibly empty, and pos stands after the last
// CONTINUE taken. The pieces are views, so the stream must outlive them.
bool next_record(Bytes stream, std::size_t& pos, Record& record) {
  if (stream.size() - pos < 4) return false;
  const std::uint16_t length = le16(stream, pos + 2);
  if (length > stream.size() - pos - 4) return false;
  record.type = le16(stream, pos);
  record.pieces.assign(1, stream.subspan(pos + 4, length));
  pos += 4 + length;
  while (stream.size() - pos >= 4 && le16(stream, pos) == 0x003C) {
    const std::uint16_t piece = le16(stream, pos + 2);
    // A CONTINUE cut off by the end of the stream is left unread: the record keeps its earlier
    // pieces, and the next call returns false at this same position.
    if (piece > stream.size() - pos - 4) break;
    record.pieces.push_back(stream.subspan(pos + 4, piece));
    pos += 4 + piece;
  }
  return true;
}

// Holds a reference to the record, which must neither go away nor be refilled by next_record while
// the reader is in use. The starting offset counts within the first piece.
class PieceReader {
 public:
  explicit PieceReader(const Record& record, std::size_t offset = 0) : record_(record), off_(offset) {}

  bool u8(std::uint8_t& out) {
    if (!settle()) return false;
    out = record_.pieces[piece_][off_++];
    return true;
  }
  bool u16(std::uint16_t& out) {
    std::uint8_t lo = 0, hi = 0;
    if (!u8(lo) || !u8(hi)) return false;
    out = static_cast<std::uint16_t>(lo | (hi << 8));
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint16_t lo = 0, hi = 0;
    if (!u16(lo) || !u16(hi)) return false;
    out = lo | (static_cast<std::uint32_t>(hi) << 16);
    return true;
  }
  bool skip(std::uint64_t n) {
    while (n > 0) {
      if (!settle()) return false;
      std::uint64_t step = std::min<std::uint64_t>(n, record_.pieces[piece_].size() - off_);
      off_ += step;
      n -= step;
    }
    return true;
  }
  // A BIFF8 string of `count` characters: compressed bytes or UTF-16LE, a
  // piece boundary inside it starting with a fresh form byte.
  bool unicode_string(std::uint16_t count, bool wide, std::string& out) {
    std::uint64_t left = count;
    while (left > 0) {
      // settle() would not do here: it crosses into the next piece silently, and the form byte
      // there would be taken for a character. With five compressed characters, three in this
      // piece, the next piece may open with form 1 and hold the last two as four bytes of UTF-16.
      if (off_ >= record_.pieces[piece_].size()) {
        if (piece_ + 1 >= record_.pieces.size()) return false;
        ++piece_;
        off_ = 0;
        std::uint8_t form = 0;
        if (!u8(form)) return false;
        wide = form & 1;
      }
      Bytes here = record_.pieces[piece_].subspan(off_);
      if (wide) {
        std::size_t chars = std::min<std::uint64_t>(left, here.size() / 2);
        // Fewer than two bytes are left, so no whole character can be read. Without this return
        // the loop would go round for ever with `left` unchanged.
        if (chars == 0) return false;
        out += decode_in("UTF-16LE", here.first(chars * 2));
        off_ += chars * 2;
        left -= chars;
      } else {
        std::size_t chars = std::min<std::uint64_t>(left, here.size());
        // A compressed character is a UTF-16 unit without its zero high byte, so the byte is
        // itself the code point.
        for (std::size_t i = 0; i < chars; ++i) append_utf8(out, here[i]);
        off_ += chars;
        left -= chars;
      }
    }
    return true;
  }
  bool bytes(std::uint64_t n, std::vector<std::uint8_t>& out) {
    while (n > 0) {
      if (!settle()) return false;
      Bytes here = record_.pieces[piece_].subspan(off_);
      std::size_t step = std::min<std::uint64_t>(n, here.size());
      auto piece = here.first(step);
      out.insert(out.end(), piece.begin(), piece.end());
      off_ += step;
      n -= step;
    }
    return true;
  }
  bool at_piece_end() const { return off_ >= record_.pieces[piece_].size(); }
  bool last_piece() const { return piece_ + 1 >= record_.pieces.size(); }

 private:
  // Moves to the next piece that has a byte to read, stepping over empty ones; false means the
  // record is used up. A read that ends exactly at a boundary stays there until the next read,
  // which lets unicode_string notice the crossing.
  bool settle() {
    while (off_ >= record_.pieces[piece_].size()) {
      if (piece_ + 1 >= record_.pieces.size()) return false;
      ++piece_;
      off_ = 0;
    }
    return true;
  }
  const Record& record_;
  std::size_t piece_ = 0;
  std::size_t off_ = 0;
};

class XlsWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path);
  Result<void> stream_cells(std::size_t, const CellVisitor&) override {
    return fail(std::string("Xls error: cells are read by range"));
  }
  Result<SheetRange> range(std::size_t sheet) override;

 private:
  // A cell string: BIFF8 count, form and characters (rich and extended
  // parts skipped); BIFF5 count and code-page bytes.
  bool read_string(PieceReader& in, bool long_count, std::string& out) const {
    std::uint16_t count = 0;
    if (long_count) {
      if (!in.u16(count)) return false;
    } else {
      std::uint8_t short_count = 0;
      if (!in.u8(short_count)) return false;
      count = short_count;
    }
    // In BIFF5 the count is in bytes, and no form byte follows it, not even where a new piece
    // begins.
    if (!biff8_) {
      std::vector<std::uint8_t> raw;
      if (!in.bytes(count, raw)) return false;
      out = decode_in(encoding_, raw);
      return true;
    }
    std::uint8_t flags = 0;
    if (!in.u8(flags)) return false;
    std::uint16_t runs = 0;
    std::uint32_t extended = 0;
    // The sizes of the rich and extended parts stand before the characters, but the parts
    // themselves come after them, so both are kept until the text is read.
    if ((flags & 0x08) && !in.u16(runs)) return false;
    if ((flags & 0x04) && !in.u32(extended)) return false;
    if (!in.unicode_string(count, flags & 1, out)) return false;
    // In the shared table the next string starts right after these parts. Two runs of four bytes
    // and 10 extended bytes make 18 to skip; the sum is taken in 64 bits so that a large extended
    // size cannot wrap.
    in.skip(4ull * runs + extended);  // a cut-off tail costs nothing
    return true;
  }

  // Owns the bytes that every Record views; range() reads the sheets from it again on each call.
  std::vector<std::uint8_t> stream_;
  bool biff8_ = true;
  std::string encoding_ = "windows-1252";
  // Indexed by the number a 0x00FD cell carries, so the strings must stay in file order without
  // gaps.
  std::vector<std::string> shared_;
  // Where each sheet begins in stream_, in step with names_: both are appended together.
  std::vector<std::uint32_t> positions_;
};

std::string compound_description(CompoundProblem::Code code) {
  switch (code) {
    case CompoundProblem::Code::TOO_LARGE:
      return "the compound document's tables are larger than the file or loop";
    case CompoundProblem::Code::NOT_COMPOUND:
      return "the file is not a compound document";
    case CompoundProblem::Code::MALFORMED:
      return "the compound document is damaged";
    case CompoundProblem::Code::NO_WORKBOOK:
      return "the compound document holds no workbook";
  }
  return "";
}

// Reads only the workbook globals, up to their EOF record: version, code page, sheet names and
// positions, and shared strings. The cells wait for range(), which depends on all of these but the
// names.
Result<std::unique_ptr<Workbook>> XlsWorkbook::open(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return fail("Xls error: " + file.error().text);
  auto facts = file->facts();
  if (!facts) return fail("Xls error: " + facts.error().text);
  if (facts->size > OLD_WORKBOOK_FILE_CAP) return fail(std::string("Xls error: the file is too large"));
  auto stream = compound_workbook_stream(std::move(*file), facts->size);
  if (auto* problem = std::get_if<CompoundProblem>(&stream)) {
    return fail("Xls error: " + compound_description(problem->code));
  }
  std::unique_ptr<XlsWorkbook> book(new XlsWorkbook());
  book->stream_ = std::move(std::get<std::vector<std::uint8_t>>(stream));
  Bytes all(book->stream_);
  std::size_t pos = 0;
  Record r;
  bool first = true;
  while (next_record(all, pos, r)) {
    Bytes d = r.pieces.front();
    if (first && r.type != 0x0809) return fail(std::string("Xls error: the workbook stream does not begin with a BOF record"));
    switch (r.type) {
      case 0x0809:
        // Only the first BOF settles the version. One too short to hold a version counts as 0 and
        // is refused.
        if (first) {
          const std::uint16_t version = d.size() >= 2 ? le16(d, 0) : 0;
          if (version == 0x0600) {
            book->biff8_ = true;
          } else if (version == 0x0500) {
            book->biff8_ = false;
          } else {
            return fail("Xls error: BIFF version " + std::to_string(version) + " is not supported");
          }
        }
        break;
      case 0x002F:
        return fail(std::string("Xls error: Workbook is password protected"));
      case 0x0042:
        if (d.size() >= 2 && !book->biff8_) {
          auto charset = biff_code_page_charset(le16(d, 0));
          // BIFF5 strings are runs of code-page bytes, so a UTF-16 answer is passed over and the
          // encoding set before stays.
          if (charset && *charset != "UTF-16LE" && *charset != "UTF-16BE") book->encoding_ = *charset;
        }
        break;
      case 0x0085: {
        if (d.size() < 7) break;
        // The sheet's position takes the first four bytes and its options two, so the name starts
        // at 6. If it cannot be read, the sheet is left out altogether.
        PieceReader in(r, 6);
        std::string name;
        if (!book->read_string(in, false, name)) break;
        book->names_.push_back(std::move(name));
        book->positions_.push_back(le32(d, 0));
        break;
      }
      case 0x00FC: {
        if (!book->biff8_ || d.size() < 8) break;
        book->shared_.clear();
        // The first eight bytes are counts, which are not relied on: strings are read until the
        // data ends. A string that fails ends the table, because the start of the next one is then
        // unknown; those before it keep their indexes.
        PieceReader in(r, 8);
        for (;;) {
          std::string text;
          if (in.at_piece_end() && in.last_piece()) break;
          if (!book->read_string(in, true, text)) break;
          book->shared_.push_back(std::move(text));
        }
        break;
      }
      default:
        break;
    }
    first = false;
    if (r.type == 0x000A) break;
  }
  if (first) return fail(std::string("Xls error: the workbook stream is empty"));
  return std::unique_ptr<Workbook>(std::move(book));
}

Result<SheetRange> XlsWorkbook::range(std::size_t sheet) {
  if (sheet >= positions_.size()) return fail(std::string("Xls error: no such sheet"));
  Bytes all(stream_);
  std::size_t pos = positions_[sheet];
  // The position comes from the file, and next_record needs it within the stream. One exactly at
  // the end passes and yields no cells.
  if (pos > all.size()) return fail(std::string("Xls error: the sheet lies past the end of the workbook"));
  std::deque<SheetCell> cells;
  auto add = [&](std::uint32_t row, std::uint32_t column, std::string text) {
    cells.push_back(SheetCell{row, column, std::move(text)});
    // False once the cap is exceeded; exactly SPREADSHEET_GRID_CAP cells are still accepted.
    return cells.size() <= SPREADSHEET_GRID_CAP;
  };
  std::optional<std::pair<std::uint16_t, std::uint16_t>> pending;  // a formula whose string follows
  Record r;
  while (next_record(all, pos, r)) {
    Bytes d = r.pieces.front();
    bool ok = true;
    switch (r.type) {
      case 0x0203:
        if (d.size() >= 14) ok = add(le16(d, 0), le16(d, 2), float_text(f64(d, 6)));
        break;
      case 0x027E:
        if (d.size() >= 10) ok = add(le16(d, 0), le16(d, 2), rk_text(le32(d, 6)));
        break;
      case 0x00BD: {
        if (d.size() < 6) break;
        const std::uint16_t row = le16(d, 0), first = le16(d, 2);
        // Each cell takes six bytes, a format index and then the RK value, and the record ends
        // with two bytes for the last column. With 18 bytes and a first column of 3, the cells at
        // 4 and 10 go to columns 3 and 4, and 16 stops the loop. The size test above keeps the
        // subtraction from wrapping.
        for (std::size_t at = 4, column = first; at + 6 <= d.size() - 2 && ok; at += 6, ++column) {
          ok = add(row, static_cast<std::uint32_t>(column), rk_text(le32(d, at + 2)));
        }
        break;
      }
      case 0x0204:
      case 0x00D6: {
        if (d.size() < 6) break;
        PieceReader in(r, 6);
        std::string text;
        if (read_string(in, true, text)) ok = add(le16(d, 0), le16(d, 2), std::move(text));
        break;
      }
      case 0x00FD:
        // An index beyond the shared table adds no cell.
        if (d.size() >= 10 && le32(d, 6) < shared_.size()) ok = add(le16(d, 0), le16(d, 2), shared_[le32(d, 6)]);
        break;
      case 0x0205:
        if (d.size() >= 8) {
          // Byte 7 tells an error code from a boolean, and byte 6 holds the value.
          std::string text = d[7] ? std::string(biff_error_text(d[6])) : std::string(d[6] ? "true" : "false");
          if (!text.empty()) ok = add(le16(d, 0), le16(d, 2), std::move(text));
        }
        break;
      case 0x0006: {
        if (d.size() < 20) break;
        pending.reset();
        const std::uint16_t row = le16(d, 0), column = le16(d, 2);
        // Two 0xFF bytes at the top of the eight-byte result would make a NaN as a double; they
        // mark a result that is not a number. Byte 6 then gives its kind and byte 8 its value.
        if (d[12] == 0xFF && d[13] == 0xFF) {
          switch (d[6]) {
            // The text is not in this record, so the cell's place is kept until the 0x0207 record
            // brings it. Records of other types in between leave it waiting.
            case 0: pending = std::make_pair(row, column); break;
            case 1: ok = add(row, column, d[8] ? "true" : "false"); break;
            case 2:
              if (auto text = biff_error_text(d[8]); !text.empty()) ok = add(row, column, std::string(text));
              break;
            default: break;
          }
        } else {
          ok = add(row, column, float_text(f64(d, 6)));
        }
        break;
      }
      case 0x0207: {
        if (!pending) break;
        const auto [row, column] = *pending;
        PieceReader in(r, 0);
        std::string text;
        if (read_string(in, true, text)) ok = add(row, column, std::move(text));
        // Cleared even when the string could not be read, so that a later 0x0207 cannot fill the
        // same cell.
        pending.reset();
        break;
      }
      default:
        break;
    }
    // Only the cap makes `ok` false; records that are too short or unreadable are passed over. The
    // whole sheet is refused rather than cut short.
    if (!ok) return fail(std::string("Xls error: the sheet holds more cells than this reader will"));
    // Other sheets may follow in the same stream, and reading on would mix their cells into this
    // one.
    if (r.type == 0x000A) break;
  }
  return make_range(std::move(cells));
}

}  // namespace

// The class is in the unnamed namespace, so other files reach it through this function and the
// Workbook interface.
Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path) {
  return XlsWorkbook::open(path);
}

}  // namespace kestrabel::ingest
