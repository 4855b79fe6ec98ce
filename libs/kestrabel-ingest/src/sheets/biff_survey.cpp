// The survey of an old-style workbook's record stream: the globals, then
// each sheet's records, measured against the budget without building any
// cell text.

#include <algorithm>
#include <cstring>
#include <map>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/ingest/sheets/biff.hpp"
#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "sheets/biff_text.hpp"
#include "kestrabel/foundation/byte_order.hpp"

namespace kestrabel::ingest {

// Operand counts of the built-in functions: the published minimum and
// maximum argument counts of the format's function table, a fixed count
// where the two agree, the maximum where it is under 30, and 255 for the
// functions that take up to 30; unknown rows hold 1.
const std::array<std::uint8_t, 485> FUNCTION_ARGUMENT_COUNTS = {
#include "sheets/function_argument_counts.inc"
};

namespace {

using Bytes = std::span<const std::uint8_t>;


// How a string's characters are stored: one byte each, holding the low half of a 16-bit unit; two
// bytes each; or one byte each in the workbook's own charset.
enum class Form { COMPRESSED, UTF16, CODE_PAGE };

// The text with what was consumed to get it. chars may be below the count asked for when the data
// ran out, which is how sst() notices that a string goes on in the next fragment.
struct Decoded {
  std::string text;
  std::uint64_t chars = 0;
  std::uint64_t bytes = 0;
};

// Each byte becomes the low half of a little-endian 16-bit unit, so 41 42 becomes 41 00 42 00.
std::vector<std::uint8_t> widened(Bytes bytes) {
  std::vector<std::uint8_t> out(bytes.size() * 2, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) out[2 * i] = bytes[i];
  return out;
}

// Decodes up to count characters and stops quietly where the data ends, so the caller must compare
// chars with count if a short string matters. A UTF16 string of 5 characters with 7 bytes
// available yields 3 characters and 6 bytes; the odd byte is left unread.
Decoded decode_biff_string(Bytes data, std::uint64_t available, std::uint64_t count, Form form,
                           std::string_view encoding) {
  Decoded out;
  available = std::min<std::uint64_t>(available, data.size());
  if (form == Form::UTF16) {
    out.chars = std::min(count, available / 2);
    out.bytes = out.chars * 2;
    out.text = decode_marked_text(data.first(out.bytes), encoding);
    return out;
  }
  out.chars = std::min(count, available);
  out.bytes = out.chars;
  Bytes taken = data.first(out.bytes);
  // A code page that is not single-byte falls through to the branches below and is treated like
  // compressed text, one byte a character. 0xFF and 0xFE are the bytes of a UTF-16 byte order
  // mark, so text starting with either is left to decode_marked_text.
  if (form == Form::CODE_PAGE && single_byte_charset(encoding)) {
    out.text = decode_marked_text(taken, encoding);
  } else if (encoding == "UTF-16LE" && !(taken.size() >= 1 && (taken[0] == 0xFF || taken[0] == 0xFE))) {
    // Widened bytes read as UTF-16LE are the bytes as code points.
    for (std::uint8_t b : taken) append_utf8(out.text, b);
  } else {
    auto wide = widened(taken);
    out.text = decode_marked_text(wide, encoding);
  }
  return out;
}

// Estimates the buffer behind a text that was first sized for chars bytes and had to grow if the
// text needed more. 10 characters in 10 bytes cost 10, 10 in 12 bytes cost 20, and 2 in 3 bytes
// cost the minimum of 8.
std::uint64_t capacity(std::uint64_t chars, std::uint64_t bytes) {
  if (bytes <= chars) return chars;
  return std::max<std::uint64_t>(std::max(saturating_mul(2, chars), bytes), 8);
}

// Decimal digits of n; the count starts at 1 so that 0 gives 1.
std::uint64_t digits(std::uint64_t n) {
  std::uint64_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// A width used in the estimates: 1 up to 675, then one more for each division by 26 needed to get
// back there, so 676 gives 2 and 17576 gives 3. Changing the threshold shifts what references are
// charged.
std::uint64_t column_letters(std::uint64_t x) {
  std::uint64_t n = 1;
  while (x > 675) {
    x /= 26;
    ++n;
  }
  return n;
}

// The same eight codes have a length in the error branch of formula_estimate; a code added here
// needs one there too, or formulas holding it end their estimate early.
bool valid_error_code(std::uint8_t code) {
  switch (code) {
    case 0x00: case 0x07: case 0x0F: case 0x17: case 0x1D: case 0x24: case 0x2A: case 0x2B:
      return true;
    default:
      return false;
  }
}

// The fragments are views into the stream, not copies, so the stream must outlive the record.
// data() needs at least one fragment, which read_record puts there before it returns OK.
struct Record {
  std::uint16_t type = 0;
  std::vector<Bytes> fragments;  // the record's data, then each CONTINUE's
  Bytes data() const { return fragments.front(); }
};

// END means the stream stopped exactly between two records, TRUNCATED that a header or its data
// runs past the end, PIECES that a record has more continuations than the cap.
enum class Framing { OK, END, TRUNCATED, PIECES };

// Counts the continuations, not the first fragment: 16384 are accepted and one more gives PIECES,
// which the callers turn into a refusal.
constexpr std::size_t kContinueCap = 16384;

// Reads one record, a 16-bit type and a 16-bit length before the data, and joins the CONTINUE
// records behind it. pos must not exceed the stream's size, since the subtraction would wrap;
// run() checks each sheet's position for this reason.
Framing read_record(Bytes stream, std::size_t& pos, Record& record) {
  const std::size_t left = stream.size() - pos;
  if (left == 0) return Framing::END;
  if (left < 4) return Framing::TRUNCATED;
  const std::uint16_t length = le16(stream, pos + 2);
  if (length > left - 4) return Framing::TRUNCATED;
  record.type = le16(stream, pos);
  record.fragments.clear();
  record.fragments.push_back(stream.subspan(pos + 4, length));
  std::size_t at = pos + 4 + length;
  // At least one byte must follow the four of the header, so an empty CONTINUE at the very end of
  // the stream is not joined. The next call returns it as a record of its own, which the walks
  // count and otherwise ignore.
  while (stream.size() - at >= 5 && le16(stream, at) == 0x003C) {
    const std::uint16_t piece = le16(stream, at + 2);
    if (piece > stream.size() - at - 4) return Framing::TRUNCATED;
    if (record.fragments.size() - 1 == kContinueCap) return Framing::PIECES;
    record.fragments.push_back(stream.subspan(at + 4, piece));
    at += 4 + piece;
  }
  // pos moves only on success, past the record and its joined continuations.
  pos = at;
  return Framing::OK;
}

// One sheet as listed in the globals: position is the offset in the stream where its records
// start, and name_length is in bytes of decoded text, not characters.
struct SheetRecord {
  std::uint32_t position = 0;
  std::string name;
  std::uint64_t name_length = 0;
};

// The estimated length of the text a defined name stands for, without its sheet part. The link is
// kept for run(), which can resolve it only when all the sheets and links have been read.
struct NameEntry {
  std::uint64_t estimate = 0;
  std::optional<std::uint16_t> link;
};

// Ends the survey: nothing, a refusal, or (for a sheet) the summaries so far.
struct Stop {
  // A default Stop is NOTHING, which is what the globals return for data they cannot make sense
  // of. MALFORMED comes from walk_sheet alone and keeps the summaries, the broken sheet's
  // included.
  enum class Kind { NOTHING, REFUSAL, MALFORMED } kind = Kind::NOTHING;
  SurveyRefusal refusal;
};

// Made for a single run(): globals() fills the tables of sheets, shared strings, links and names,
// and walk_sheet() then reads them to price cells and formulas. The unicode_ and encoding_ found
// in the globals stay in force for the sheets, so the order cannot be turned round.
class Survey {
 public:
  Survey(Bytes stream, SurveyBudget& budget) : stream_(stream), budget_(budget) {}
  SurveyOutcome run();

 private:
  std::optional<Stop> globals();
  std::optional<Stop> boundsheet(const Record& r);
  std::optional<Stop> sst(const Record& r);
  std::optional<Stop> name(const Record& r);
  std::optional<Stop> walk_sheet(std::size_t pos, SheetSummary& summary);
  void formula_estimate(Bytes data, std::uint64_t& alloc, std::uint64_t& work) const;
  // Adds first and compares afterwards, so a refused amount stays in the counter. Reaching the
  // limit exactly is allowed: with a limit of 100, 60 and then 40 pass and 1 more is refused. The
  // saturating sum keeps a huge amount from wrapping back under the limit.
  std::optional<Stop> charge(std::uint64_t& counter, std::uint64_t amount, std::uint64_t limit,
                             SurveyRefusalKind kind) {
    counter = saturating_add(counter, amount);
    if (counter > limit) return Stop{Stop::Kind::REFUSAL, {kind, std::nullopt}};
    return std::nullopt;
  }
  std::optional<Stop> charge_globals(std::uint64_t amount) {
    return charge(budget_.globals_cost, amount, budget_.globals_text_limit, SurveyRefusalKind::TEXT);
  }
  // Each CONTINUE counts as a record, so a long chain of them uses up the budget like separate
  // records.
  std::optional<Stop> count_records(const Record& r) {
    return charge(budget_.records, r.fragments.size(), budget_.records_limit, SurveyRefusalKind::LOOPS);
  }
  // The name length + 1 of the sheet an external sheet link gives, else 5.
  std::uint64_t linked_sheet_part(std::uint64_t link) const {
    if (link < external_sheets_.size()) {
      // Read as signed, so an entry of 0xFFFE becomes -2, matches no sheet here and gets the
      // default of 5.
      auto sheet = static_cast<std::int16_t>(external_sheets_[link]);
      if (sheet >= 0 && static_cast<std::uint64_t>(sheet) < sheets_.size()) {
        return sheets_[static_cast<std::size_t>(sheet)].name_length + 1;
      }
    }
    return 5;
  }
  std::optional<std::uint64_t> cell_string_cost(Bytes data) const;

  Bytes stream_;
  // The caller's counters, changed in place and shared by the globals and all the sheets.
  SurveyBudget& budget_;
  // Chooses between the two record layouts. It holds until a 0x0809 record in the globals sets it,
  // so that record has to come before the strings it governs.
  bool unicode_ = true;
  std::string encoding_ = "UTF-16LE";
  std::vector<SheetRecord> sheets_;
  // Decoded byte length of each shared string, at the index by which cells refer to it.
  std::vector<std::uint64_t> shared_lengths_;
  // The raw 16-bit sheet number of each link, in file order.
  std::vector<std::uint16_t> external_sheets_;
  std::vector<NameEntry> names_;
  // One entry for each name record, in file order; formulas refer to them counting from 1.
  std::vector<std::uint64_t> name_lengths_;
};

// Prices one length-prefixed cell string, or gives nothing when it is too short to hold its
// header, which makes the sheet malformed. The newer layout has a flag byte after the count,
// except for an empty string of just two zero bytes, which costs 0. A compressed string of 5 plain
// letters costs 5 + 24 = 29.
std::optional<std::uint64_t> Survey::cell_string_cost(Bytes data) const {
  if (unicode_) {
    if (data.size() == 2 && le16(data, 0) == 0) return 0;
    if (data.size() <= 2) return std::nullopt;
    const std::uint16_t count = le16(data, 0);
    Form form = (data[2] & 1) ? Form::UTF16 : Form::COMPRESSED;
    auto decoded = decode_biff_string(data.subspan(3), data.size() - 3, count, form, encoding_);
    return capacity(count, decoded.text.size()) + 24;
  }
  if (data.size() <= 1) return std::nullopt;
  const std::uint16_t count = le16(data, 0);
  auto decoded = decode_biff_string(data.subspan(2), data.size() - 2, count, Form::CODE_PAGE, encoding_);
  return capacity(count, decoded.text.size()) + 24;
}

// Lists a sheet from its position, two checked bytes and its name. In the newer layout the name's
// length is followed by a flag byte, so the text starts at 8 instead of 7; an older record of
// exactly 7 bytes gives an empty name.
std::optional<Stop> Survey::boundsheet(const Record& r) {
  Bytes d = r.data();
  if (d.size() < 6 || (d[4] & 0x3F) > 2) return Stop{};
  if (d[5] != 0 && d[5] != 1 && d[5] != 2 && d[5] != 6) return Stop{};
  Decoded decoded;
  std::uint64_t count = 0;
  if (unicode_) {
    if (d.size() <= 7) return Stop{};
    count = d[6];
    decoded = decode_biff_string(d.subspan(8), d.size() - 8, count,
                                 (d[7] & 1) ? Form::UTF16 : Form::COMPRESSED, encoding_);
  } else {
    if (d.size() == 6) return Stop{};
    count = d[6];
    if (d.size() > 7) decoded = decode_biff_string(d.subspan(7), d.size() - 7, count, Form::CODE_PAGE, encoding_);
  }
  SheetRecord sheet;
  sheet.position = le32(d, 0);
  sheet.name = decoded.text;
  // Zero characters are dropped before the length is taken, so name_length can be smaller than the
  // decoded text that is charged below. For a plain "Sheet1" the charge is 6 + 12 + 112 = 130.
  std::erase(sheet.name, '\0');
  sheet.name_length = sheet.name.size();
  if (auto stop = charge_globals(saturating_add(
          capacity(count, decoded.text.size()), saturating_add(2 * sheet.name_length, 112)))) {
    return stop;
  }
  sheets_.push_back(std::move(sheet));
  return std::nullopt;
}

// Measures the shared strings, which run on across fragment ends. The header's eight bytes are
// skipped and its counts are not used: the table ends where the last fragment does. A second table
// replaces the first, since the lengths are cleared here.
std::optional<Stop> Survey::sst(const Record& r) {
  if (r.data().size() < 8) return Stop{};
  shared_lengths_.clear();
  std::size_t frag = 0, off = 8;
  auto length_of = [&](std::size_t f) { return r.fragments[f].size(); };
  for (;;) {
    // Between two strings a fragment's end is simply stepped over, empty fragments too, and the
    // new fragment has no flag byte of its own. The string's count and flags must then lie whole
    // within one fragment.
    while (off == length_of(frag)) {
      ++frag;
      off = 0;
      if (frag == r.fragments.size()) return std::nullopt;
    }
    Bytes f = r.fragments[frag];
    if (f.size() - off < 3) return Stop{};
    const std::uint16_t count = le16(f, off);
    const std::uint8_t flags = f[off + 2];
    off += 3;
    // Collects the bytes that follow the characters: four for each unit of the 16-bit count, plus
    // the 32-bit size. A count of 3 and a size of 20 make 32 bytes to pass over.
    std::uint64_t skip = 0;
    if (flags & 0x08) {
      if (f.size() - off < 2) return Stop{};
      skip += 4ull * le16(f, off);
      off += 2;
    }
    if (flags & 0x04) {
      if (f.size() - off < 4) return Stop{};
      skip += le32(f, off);
      off += 4;
    }
    Form form = (flags & 1) ? Form::UTF16 : Form::COMPRESSED;
    // grown follows a buffer that starts at count bytes and at least doubles when the text
    // outgrows it. With a count of 10, 12 decoded bytes bring it to 20, and 25 bring it to 40.
    std::uint64_t taken = 0, decoded_bytes = 0, grown = count;
    for (;;) {
      Bytes here = r.fragments[frag];
      auto piece = decode_biff_string(here.subspan(off), here.size() - off, count - taken, form, encoding_);
      taken += piece.chars;
      off += piece.bytes;
      decoded_bytes += piece.text.size();
      if (decoded_bytes > grown) grown = std::max<std::uint64_t>(std::max(saturating_mul(2, grown), decoded_bytes), 8);
      if (taken >= count) break;
      ++frag;
      // A fragment that continues the characters starts with a flag byte, which may change the
      // form halfway: 4 of 10 characters can be single bytes and the other 6 double. Reading
      // therefore resumes at offset 1, and an empty fragment here ends the survey.
      if (frag == r.fragments.size() || r.fragments[frag].empty()) return Stop{};
      form = (r.fragments[frag][0] & 1) ? Form::UTF16 : Form::COMPRESSED;
      off = 1;
    }
    // Unlike the characters, the bytes passed over go on at offset 0 of the next fragment, with no
    // flag byte in between.
    while (skip > 0) {
      std::uint64_t here = length_of(frag) - off;
      if (here == 0) {
        ++frag;
        off = 0;
        if (frag == r.fragments.size()) return Stop{};
        continue;
      }
      std::uint64_t step = std::min(here, skip);
      off += step;
      skip -= step;
    }
    // The grown buffer is charged here, but the decoded length is what is stored: cells that use
    // the string are charged from it later.
    if (auto stop = charge_globals(saturating_add(grown, 48))) return stop;
    shared_lengths_.push_back(decoded_bytes);
  }
}

// Prices a defined name and the reference it stands for. The name's text starts after 14 fixed
// bytes, with a flag byte first in the newer layout, and the formula is taken from the end of the
// record as its last cce bytes, whatever lies between.
std::optional<Stop> Survey::name(const Record& r) {
  Bytes d = r.data();
  if (d.size() < 14) return Stop{};
  const std::uint64_t count = d[3];
  const std::uint16_t cce = le16(d, 4);
  Decoded decoded;
  if (unicode_) {
    if (d.size() - 14 <= count) return Stop{};
    decoded = decode_biff_string(d.subspan(15), count, count, (d[14] & 1) ? Form::UTF16 : Form::COMPRESSED,
                                 encoding_);
  } else {
    decoded = decode_biff_string(d.subspan(14), d.size() - 14, count, Form::CODE_PAGE, encoding_);
  }
  if (d.size() < cce) return Stop{};
  Bytes formula = d.subspan(d.size() - cce);
  NameEntry entry;
  // Rows are stored from 0, hence row + 1; the 2 leaves room for two dollar signs. Column 2 and
  // row 9 give 1 + 2 + 2 = 5, the length of $C$10.
  auto ref_text = [](std::uint64_t column, std::uint64_t row) { return column_letters(column) + digits(row + 1) + 2; };
  if (cce == 0) {
    entry.estimate = 10;
  } else {
    // The first token alone decides the estimate. The link sits at byte 1 in the newer layout and
    // at byte 11 in the older, and each branch checks the length that its own offsets need before
    // reading them.
    const std::uint8_t t = formula[0];
    if (t == 0x3A || t == 0x5A || t == 0x7A) {
      if (formula.size() < (unicode_ ? 7u : 18u)) return Stop{};
      entry.estimate = unicode_ ? ref_text(le16(formula, 5), le16(formula, 3))
                                : ref_text(formula[17], le16(formula, 15) & 0x3FFF);
      entry.link = le16(formula, unicode_ ? 1 : 11);
    } else if (t == 0x3B || t == 0x5B || t == 0x7B) {
      if (formula.size() < (unicode_ ? 11u : 21u)) return Stop{};
      entry.estimate = unicode_ ? ref_text(le16(formula, 7), le16(formula, 3)) + ref_text(le16(formula, 9), le16(formula, 5)) + 1
                                : ref_text(formula[19], le16(formula, 15) & 0x3FFF) +
                                      ref_text(formula[20], le16(formula, 17) & 0x3FFF) + 1;
      entry.link = le16(formula, unicode_ ? 1 : 11);
    } else if (t == 0x3C || t == 0x3D || t == 0x5C || t == 0x5D || t == 0x7C || t == 0x7D) {
      if (formula.size() < (unicode_ ? 3u : 13u)) return Stop{};
      entry.estimate = 5;
      entry.link = le16(formula, unicode_ ? 1 : 11);
    } else {
      entry.estimate = 17 + 2 + (t < 16 ? 1 : 2);
    }
  }
  if (auto stop = charge_globals(
          saturating_add(entry.estimate, saturating_add(capacity(count, decoded.text.size()), 96)))) {
    return stop;
  }
  // Pushed for each accepted name, even one without a link: formulas look names up by position, so
  // leaving one out would shift the rest.
  name_lengths_.push_back(decoded.text.size());
  names_.push_back(entry);
  return std::nullopt;
}

// Walks the stream from its start to the 0x000A record, or to its end if there is none, and fills
// the tables. Records are charged before they are looked at, so ignored types use up the budget
// too.
std::optional<Stop> Survey::globals() {
  std::size_t pos = 0;
  Record r;
  for (;;) {
    Framing framing = read_record(stream_, pos, r);
    if (framing == Framing::END) return std::nullopt;
    if (framing == Framing::TRUNCATED) return Stop{};
    if (framing == Framing::PIECES) return Stop{Stop::Kind::REFUSAL, {SurveyRefusalKind::PIECES, std::nullopt}};
    if (auto stop = count_records(r)) return stop;
    Bytes d = r.data();
    // Tested by the cases that read a 16-bit field at the start; the others do their own length
    // checks.
    const bool short_record = d.size() < 2;
    switch (r.type) {
      case 0x0809: {
        if (short_record) return Stop{};
        const std::uint16_t version = le16(d, 0);
        bool old = version == 0x0002 || version == 0x0007 || version == 0x0200 || version == 0x0300 ||
                   version == 0x0400 || version == 0x0500 ||
                   (version == 0 && d.size() >= 4 && le16(d, 2) == 0x1000);
        // The versions listed use the older layout and any other the newer one.
        unicode_ = !old;
        break;
      }
      case 0x0042: {
        if (short_record) return Stop{};
        auto charset = biff_code_page_charset(le16(d, 0));
        if (!charset) return Stop{};
        // Applies to the strings read from here on; those already decoded are not measured again.
        encoding_ = *charset;
        break;
      }
      case 0x002F:
        if (short_record || le16(d, 0) != 0) return Stop{};
        break;
      case 0x0022:
        if (short_record) return Stop{};
        break;
      case 0x0085:
        if (auto stop = boundsheet(r)) return stop;
        break;
      case 0x00E0:
        if (d.size() < 4) return Stop{};
        if (auto stop = charge_globals(4)) return stop;
        break;
      case 0x00FC:
        if (auto stop = sst(r)) return stop;
        break;
      case 0x013D:
        if (auto stop = charge_globals(saturating_mul(d.size() & ~std::size_t{1}, 40))) return stop;
        break;
      case 0x0017: {
        if (!unicode_) break;
        if (short_record) return Stop{};
        // The record's own count is capped by the six-byte entries that fit: a count of 10 in a
        // record of 20 bytes gives (20 - 2) / 6 = 3. The sheet number is the middle 16-bit field
        // of each entry.
        std::size_t n = std::min<std::size_t>(le16(d, 0), (d.size() - 2) / 6);
        for (std::size_t k = 0; k < n; ++k) external_sheets_.push_back(le16(d, 2 + 6 * k + 2));
        if (auto stop = charge_globals(12 * n)) return stop;
        break;
      }
      case 0x0018:
        if (auto stop = name(r)) return stop;
        break;
      case 0x000A:
        return std::nullopt;
      default:
        break;
    }
  }
}

// Estimates what turning a formula's tokens into text would take, without building the text: alloc
// for the buffer and work for the bytes moved by inserting into it. data is the whole formula
// record, with the token length at 20 and the tokens from 22. A record too short for its tokens,
// or with at most one byte of them, gets the flat 128 and no work.
void Survey::formula_estimate(Bytes data, std::uint64_t& alloc, std::uint64_t& work) const {
  alloc = 128;
  work = 0;
  if (data.size() < 22) return;
  const std::uint16_t cce = le16(data, 20);
  if (data.size() - 20 < std::size_t{cce} + 2 || cce <= 1) return;
  Bytes f = data.subspan(22, cce);
  // L is the text's length so far, W the bytes moved, and the stack holds the position at which
  // each open operand starts. Positions are taken as L + 1, which is P in the loop.
  std::uint64_t L = 0, W = 0;
  std::vector<std::uint64_t> stack;
  std::size_t at = 0;
  // Clamped at 0, so a start beyond the current position cannot wrap into a huge amount of work.
  auto distance = [](std::uint64_t p, std::uint64_t q) { return p > q ? p - q : 0; };
  auto sheet_record_part = [&](std::uint16_t i, std::uint64_t extra, std::uint64_t otherwise) {
    return i < sheets_.size() ? sheets_[i].name_length + extra : otherwise;
  };
  // Ends the walk early: the estimate keeps the work so far.
  auto early = [&]() {
    alloc = 128;
    work = W;
  };
  while (at < f.size()) {
    const std::uint8_t t = f[at];
    const std::uint64_t P = saturating_add(L, 1);
    const std::size_t left = f.size() - at - 1;  // bytes after the token byte
    // Each branch sets size, the bytes after the token byte, and asks for them before reading any;
    // this also keeps the step at the end of the loop within the formula.
    auto need = [&](std::size_t n) { return left >= n; };
    auto push = [&]() { stack.push_back(P); };
    std::size_t size = 0;
    // Joins two operands. The right one's start is popped and the left one's stays as the start of
    // the result; the work is that of moving the right operand to make room. With L = 10 and the
    // right operand at 6, P is 11 and the work grows by 2 * 5 + 2 = 12.
    if (t >= 0x03 && t <= 0x11) {
      if (stack.size() < 2) return early();
      std::uint64_t q = stack.back();
      stack.pop_back();
      W = saturating_add(W, saturating_add(saturating_mul(2, distance(P, q)), 2));
      L = saturating_add(L, 3);
    } else if (t == 0x12 || t == 0x13 || t == 0x15) {
      // Works on the top operand in place, so its start stays on the stack and only the length and
      // the work grow.
      if (stack.empty()) return early();
      W = saturating_add(W, distance(P, stack.back()) + 1);
      L = saturating_add(L, t == 0x15 ? 3 : 2);
    } else if (t == 0x14) {
      L = saturating_add(L, 2);
    } else if (t == 0x01 || t == 0x16) {
      size = t == 0x01 ? 4 : 0;
      if (!need(size)) return early();
      push();
      L = P;
    } else if (t == 0x17) {
      if (!need(1)) return early();
      const std::size_t n = f[at + 1];
      size = n + 2;
      if (!need(size)) return early();
      push();
      auto decoded = decode_biff_string(f.subspan(at + 3, n), n, n,
                                        (f[at + 2] & 1) ? Form::UTF16 : Form::COMPRESSED, encoding_);
      L = saturating_add(L, decoded.text.size() + 3);
    } else if (t == 0x18) {
      size = 5;
      if (!need(size)) return early();
      L = P;
    } else if (t == 0x19) {
      if (!need(1)) return early();
      const std::uint8_t sub = f[at + 1];
      if (sub == 0x01 || sub == 0x02 || sub == 0x08 || sub == 0x20 || sub == 0x21) {
        size = 3;
        if (!need(size)) return early();
        L = P;
      } else if (sub == 0x04) {
        if (!need(3)) return early();
        // The one form here whose length depends on its contents: with a count of 3 it takes 5 + 6
        // = 11 bytes after the token byte.
        size = 5 + 2 * std::size_t{le16(f, at + 2)};
        if (!need(size)) return early();
        L = P;
      } else if (sub == 0x10) {
        size = 3;
        if (!need(size) || stack.empty()) return early();
        W = saturating_add(W, distance(P, stack.back()) + 5);
        L = saturating_add(L, 6);
      } else if (sub == 0x40 || sub == 0x41) {
        size = 3;
        if (!need(size) || f[at + 2] > 6 || stack.empty()) return early();
        // s characters are inserted before the top operand, each moving what follows it: 3
        // characters before an operand 4 long cost 3 * (3 + 4) = 21.
        const std::uint64_t s = f[at + 3];
        W = saturating_add(W, saturating_mul(s, saturating_add(s, distance(P, stack.back()))));
        L = saturating_add(P, s);
      } else {
        return early();
      }
    } else if (t == 0x1C) {
      size = 1;
      if (!need(size)) return early();
      std::uint64_t extra = 0;
      switch (f[at + 1]) {
        case 0x00: case 0x1D: extra = 6; break;
        case 0x07: case 0x0F: extra = 7; break;
        case 0x17: case 0x24: extra = 5; break;
        case 0x2A: extra = 4; break;
        case 0x2B: extra = 13; break;
        default: return early();
      }
      push();
      L = saturating_add(P, extra);
    } else if (t == 0x1D) {
      size = 1;
      if (!need(size)) return early();
      push();
      L = saturating_add(L, 6);
    } else if (t == 0x1E) {
      size = 2;
      if (!need(size)) return early();
      push();
      L = saturating_add(P, digits(le16(f, at + 1)));
    } else if (t == 0x1F) {
      size = 8;
      if (!need(size)) return early();
      push();
      double value = 0;
      // Copied out because the eight bytes may lie at any alignment; only the length of the
      // number's text is used.
      std::memcpy(&value, f.data() + at + 1, 8);
      L = saturating_add(P, float_text(value).size());
    } else if (t == 0x20 || t == 0x40 || t == 0x60) {
      size = 7;
      if (!need(size)) return early();
      push();
      L = saturating_add(L, 11);
    } else if (t == 0x21 || t == 0x41 || t == 0x61 || t == 0x22 || t == 0x42 || t == 0x62) {
      const bool variable = t == 0x22 || t == 0x42 || t == 0x62;
      size = variable ? 3 : 2;
      if (!need(size)) return early();
      const std::uint16_t function = le16(f, at + (variable ? 2 : 1));
      // The table has 485 rows, so this check must come before the lookup. A variable function
      // carries its own argument count and needs no row.
      if (!variable && function > 484) return early();
      const std::size_t a = variable ? f[at + 1] : FUNCTION_ARGUMENT_COUNTS[function];
      if (stack.size() < a) return early();
      if (a == 0) {
        push();
      } else {
        // The arguments become one operand that starts where the first of them did: with starts 3,
        // 8, 12 and two arguments, q is 8 and the stack becomes 3, 8. A function without arguments
        // starts a new operand instead.
        std::uint64_t q = stack[stack.size() - a];
        stack.resize(stack.size() - a);
        stack.push_back(q);
        W = saturating_add(W, saturating_add(saturating_mul(2, distance(P, q)), 20));
      }
      if (variable && function > 484) {
        W = saturating_add(W, saturating_add(L, 3));
        return early();
      }
      L = saturating_add(L, 21);
    } else if (t == 0x23 || t == 0x43 || t == 0x63) {
      size = 4;
      if (!need(size)) return early();
      push();
      const std::uint32_t i = le32(f, at + 1);
      // Names are numbered from 1, so 0 or a number past the table gets the 5 that is also the
      // least for a known name.
      L = saturating_add(P, (i >= 1 && i <= name_lengths_.size()) ? std::max<std::uint64_t>(name_lengths_[i - 1], 5) : 5);
    } else if (t == 0x24 || t == 0x44 || t == 0x64) {
      size = unicode_ ? 4 : 3;
      if (!need(size)) return early();
      push();
      if (unicode_) {
        // The mask drops the column field's top two bits, which are not part of the column number.
        L = saturating_add(L, column_letters(le16(f, at + 3) & 0x3FFF) + digits(std::uint64_t{le16(f, at + 1)} + 1) + 3);
      } else {
        L = saturating_add(L, digits(std::uint64_t{le16(f, at + 1) & 0x3FFFu} + 1) + 4);
      }
    } else if (t == 0x25 || t == 0x45 || t == 0x65) {
      size = unicode_ ? 8 : 6;
      if (!need(size)) return early();
      push();
      if (unicode_) {
        L = saturating_add(L, column_letters(le16(f, at + 5)) + column_letters(le16(f, at + 7)) +
                                  digits(std::uint64_t{le16(f, at + 1)} + 1) + digits(std::uint64_t{le16(f, at + 3)} + 1) + 7);
      } else {
        L = saturating_add(L, digits(std::uint64_t{le16(f, at + 1) & 0x3FFFu} + 1) +
                                  digits(std::uint64_t{le16(f, at + 3) & 0x3FFFu} + 1) + 9);
      }
    } else if (t == 0x2A || t == 0x4A || t == 0x6A || t == 0x2B || t == 0x4B || t == 0x6B) {
      const bool area = t == 0x2B || t == 0x4B || t == 0x6B;
      size = area ? (unicode_ ? 8 : 6) : (unicode_ ? 4 : 3);
      if (!need(size)) return early();
      push();
      L = saturating_add(L, 6);
    } else if (t == 0x39 || t == 0x59) {
      size = 6;
      if (!need(size)) return early();
      push();
      L = saturating_add(L, 11);
    } else if (t == 0x3A || t == 0x5A || t == 0x7A) {
      size = 6;
      if (!need(size)) return early();
      push();
      const std::uint16_t field = le16(f, at + 5);
      const std::uint64_t x = static_cast<std::uint16_t>(field * 4);
      L = saturating_add(L, linked_sheet_part(le16(f, at + 1)) + column_letters(x) + (field & 1) +
                                ((field >> 1) & 1) + digits(std::uint64_t{le16(f, at + 3)} + 1) + 1);
    } else if (t == 0x3B || t == 0x5B || t == 0x7B) {
      size = 10;
      if (!need(size)) return early();
      push();
      L = saturating_add(L, sheet_record_part(le16(f, at + 1), 6, 10) + column_letters(le16(f, at + 7)) +
                                column_letters(le16(f, at + 9)) + digits(std::uint64_t{le16(f, at + 3)} + 1) +
                                digits(std::uint64_t{le16(f, at + 5)} + 1) + 1);
    } else if (t == 0x3C || t == 0x5C || t == 0x7C || t == 0x3D || t == 0x5D || t == 0x7D) {
      size = (t == 0x3C || t == 0x5C || t == 0x7C) ? 6 : 10;
      if (!need(size)) return early();
      push();
      L = saturating_add(P, sheet_record_part(le16(f, at + 1), 6, 10));
    } else {
      return early();
    }
    at += 1 + size;
  }
  // A complete formula leaves exactly one operand, and its buffer is taken as twice the text but
  // no less than the token data: L = 30 in a 40-byte record gives 60. Otherwise alloc is the flat
  // 128, while the work done is charged either way.
  alloc = stack.size() == 1 ? std::max<std::uint64_t>(saturating_mul(2, L), data.size() - 20) : 128;
  work = W;
}

// Measures one sheet from pos to its 0x000A record or the end of the stream, charging the budget
// as it goes. Malformed data still gets its totals through finish(); a refusal skips that, because
// run() then drops the summaries.
std::optional<Stop> Survey::walk_sheet(std::size_t pos, SheetSummary& s) {
  // Two separate boxes are kept, one around the cells with values and one around the formulas. The
  // flags are needed because 0 is a valid row and column and cannot mean unset.
  bool seen = false, formula_seen = false;
  std::uint64_t low_row = 0, high_row = 0, low_col = 0, high_col = 0;
  std::uint64_t f_low_row = 0, f_high_row = 0, f_low_col = 0, f_high_col = 0;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> last_formula;
  auto see = [&](std::uint64_t row, std::uint64_t first_col, std::uint64_t last_col) {
    if (!seen) {
      seen = true;
      low_row = high_row = row;
      low_col = first_col;
      high_col = last_col;
    } else {
      low_row = std::min(low_row, row);
      high_row = std::max(high_row, row);
      low_col = std::min(low_col, first_col);
      high_col = std::max(high_col, last_col);
    }
  };
  // The bounds are inclusive, hence the + 1. Values in rows 2 to 5 and columns 1 to 3 make 4 * 3 =
  // 12 grid cells, and a single formula adds a box of 1 for 13.
  auto finish = [&]() {
    s.rows = seen ? high_row - low_row + 1 : 0;
    s.columns = seen ? high_col - low_col + 1 : 0;
    s.grid_cells = saturating_mul(s.rows, s.columns);
    if (formula_seen) {
      s.grid_cells = saturating_add(
          s.grid_cells, saturating_mul(f_high_row - f_low_row + 1, f_high_col - f_low_col + 1));
    }
  };
  auto malformed = [&]() {
    finish();
    return Stop{Stop::Kind::MALFORMED, {}};
  };
  // Kept for the sheet as well as charged, so that run() can charge the same amount again for
  // another sheet at the same position.
  auto text = [&](std::uint64_t cost) -> std::optional<Stop> {
    s.text = saturating_add(s.text, cost);
    return charge(budget_.cell_text, cost, budget_.cell_text_limit, SurveyRefusalKind::TEXT);
  };
  Record r;
  for (;;) {
    Framing framing = read_record(stream_, pos, r);
    if (framing == Framing::END) break;
    if (framing == Framing::TRUNCATED) return malformed();
    if (framing == Framing::PIECES) return Stop{Stop::Kind::REFUSAL, {SurveyRefusalKind::PIECES, std::nullopt}};
    s.records = saturating_add(s.records, r.fragments.size());
    if (auto stop = count_records(r)) return stop;
    Bytes d = r.data();
    // Tested outside the switch, where break leaves the loop; inside it, break would only leave
    // the switch.
    if (r.type == 0x000A) break;
    switch (r.type) {
      case 0x0006: {
        if (d.size() < 20) return malformed();
        const std::uint16_t row = le16(d, 0), col = le16(d, 2);
        // 0xFFFF in these two bytes marks a result that is not a number, and d[6] then tells its
        // kind. Kind 0 has its text in a later 0x0207 record, so one cell is counted here and the
        // second, with its place in the box, when that record comes.
        if (d[12] == 0xFF && d[13] == 0xFF) {
          const std::uint8_t kind = d[6];
          if (kind == 0) {
            s.cells = saturating_add(s.cells, 1);
          } else if (kind == 1 || kind == 3 || (kind == 2 && valid_error_code(d[8]))) {
            s.cells = saturating_add(s.cells, 2);
            see(row, col, col);
          } else {
            return malformed();
          }
        } else {
          s.cells = saturating_add(s.cells, 2);
          see(row, col, col);
        }
        last_formula = std::make_pair(row, col);
        if (!formula_seen) {
          formula_seen = true;
          f_low_row = f_high_row = row;
          f_low_col = f_high_col = col;
        } else {
          f_low_row = std::min<std::uint64_t>(f_low_row, row);
          f_high_row = std::max<std::uint64_t>(f_high_row, row);
          f_low_col = std::min<std::uint64_t>(f_low_col, col);
          f_high_col = std::max<std::uint64_t>(f_high_col, col);
        }
        std::uint64_t alloc = 0, work = 0;
        formula_estimate(d, alloc, work);
        s.formula_alloc = saturating_add(s.formula_alloc, alloc);
        s.formula_work = saturating_add(s.formula_work, work);
        if (auto stop = charge(budget_.formula_alloc, alloc, budget_.formula_alloc_limit,
                               SurveyRefusalKind::FORMULA_ALLOCATION)) {
          return stop;
        }
        if (auto stop = charge(budget_.formula_work, work, budget_.formula_work_limit,
                               SurveyRefusalKind::FORMULA_WORK)) {
          return stop;
        }
        break;
      }
      case 0x0207: {
        auto cost = cell_string_cost(d);
        if (!cost) return malformed();
        if (auto stop = text(*cost)) return stop;
        // The string record carries no position, so it belongs to the last formula read; with none
        // before it, row 0 and column 0 are used.
        auto [row, col] = last_formula.value_or(std::make_pair<std::uint16_t, std::uint16_t>(0, 0));
        see(row, col, col);
        s.cells = saturating_add(s.cells, 1);
        break;
      }
      case 0x0203:
      case 0x027E:
        if (d.size() < (r.type == 0x0203 ? 14u : 10u)) return malformed();
        see(le16(d, 0), le16(d, 2), le16(d, 2));
        s.cells = saturating_add(s.cells, 1);
        break;
      case 0x0205:
        // d[7] tells a truth value (0) from an error (1), and only an error has its code checked.
        if (d.size() < 8 || !(d[7] == 0 || (d[7] == 1 && valid_error_code(d[6])))) return malformed();
        see(le16(d, 0), le16(d, 2), le16(d, 2));
        s.cells = saturating_add(s.cells, 1);
        break;
      case 0x0204:
      case 0x00D6: {
        if (d.size() < 6) return malformed();
        auto cost = cell_string_cost(d.subspan(6));
        if (!cost) return malformed();
        if (auto stop = text(*cost)) return stop;
        see(le16(d, 0), le16(d, 2), le16(d, 2));
        s.cells = saturating_add(s.cells, 1);
        break;
      }
      case 0x00FD: {
        if (d.size() < 10) return malformed();
        const std::uint32_t index = le32(d, 6);
        // The text is charged for each cell that uses it, not once for the table. An index past
        // the table leaves the cell uncounted but does not make the sheet malformed.
        if (index < shared_lengths_.size()) {
          if (auto stop = text(saturating_add(shared_lengths_[index], 24))) return stop;
          see(le16(d, 0), le16(d, 2), le16(d, 2));
          s.cells = saturating_add(s.cells, 1);
        }
        break;
      }
      case 0x00BD: {
        if (d.size() < 6) return malformed();
        const std::uint16_t first = le16(d, 2);
        // The last column is in the record's final two bytes. First 2 and last 4 give k = 3, which
        // needs 6 * 3 + 6 = 24 bytes; the size check also catches a last column before the first,
        // as k wraps to 16 bits. k = 0 is skipped because first + k - 1 would fall before first.
        const std::uint16_t k = static_cast<std::uint16_t>(le16(d, d.size() - 2) - first + 1);
        if (d.size() != 6ull * k + 6) return malformed();
        if (k == 0) break;
        see(le16(d, 0), first, std::uint64_t{first} + k - 1);
        s.cells = saturating_add(s.cells, k);
        break;
      }
      case 0x00E5: {
        // Each entry takes 8 bytes and is charged as 32 of text, so 3 entries need 26 bytes and
        // cost 96.
        if (d.size() < 2 || d.size() < 8ull * le16(d, 0) + 2) return malformed();
        if (auto stop = text(32ull * le16(d, 0))) return stop;
        break;
      }
      case 0x0200: {
        std::uint64_t rows = 1, columns = 1;
        std::uint32_t first_row = 0, after_row = 0;
        std::uint16_t first_col = 0, after_col = 0;
        // Two layouts told apart by size alone, with 32-bit rows in 14 bytes or 16-bit rows in 10.
        // The end values are one past the last row and column, and a zero in either leaves the
        // size at 1 by 1.
        if (d.size() == 14) {
          first_row = le32(d, 0);
          after_row = le32(d, 4);
          first_col = le16(d, 8);
          after_col = le16(d, 10);
        } else if (d.size() == 10) {
          first_row = le16(d, 0);
          after_row = le16(d, 2);
          first_col = le16(d, 4);
          after_col = le16(d, 6);
        } else {
          return malformed();
        }
        if (after_row != 0 && after_col != 0) {
          rows = static_cast<std::uint32_t>(after_row - first_row);
          // A first column above 255 or past the end counts as 0: columns 2 to 10 give 8, but 300
          // to 310 give 310.
          columns = std::uint64_t{after_col} - ((first_col <= 255 && first_col <= after_col) ? first_col : 0u);
        }
        // Of several such records the one with the largest area is kept.
        if (saturating_mul(rows, columns) > saturating_mul(s.declared_rows, s.declared_columns)) {
          s.declared_rows = rows;
          s.declared_columns = columns;
        }
        break;
      }
      default:
        break;
    }
  }
  finish();
  return std::nullopt;
}

// Reads the globals, settles what depends on all of them, then walks the sheets in listed order. A
// refusal at any step replaces the summaries gathered so far.
SurveyOutcome Survey::run() {
  auto to_outcome = [](const Stop& stop) -> SurveyOutcome {
    if (stop.kind == Stop::Kind::REFUSAL) return stop.refusal;
    return SurveyNothing{};
  };
  if (auto stop = globals()) return to_outcome(*stop);
  if (sheets_.size() > budget_.sheets_limit) {
    return SurveyRefusal{SurveyRefusalKind::SHEETS, sheets_.size()};
  }
  // An older workbook without links gets one for each sheet, link n meaning sheet n, so that
  // linked_sheet_part works for both layouts.
  if (!unicode_ && external_sheets_.empty()) {
    for (std::size_t i = 0; i < sheets_.size(); ++i) external_sheets_.push_back(static_cast<std::uint16_t>(i));
  }
  // The second charge for names with a link, made here because the sheet's name length is known
  // only once the globals are complete.
  for (const auto& entry : names_) {
    if (!entry.link) continue;
    if (auto stop = charge_globals(saturating_add(linked_sheet_part(*entry.link), entry.estimate))) {
      return to_outcome(*stop);
    }
  }
  std::vector<SheetSummary> summaries;
  // Sheets may share a position. Such a sheet is walked once, but its amounts are charged again
  // for each repeat, so the budget is spent as if it had been walked anew; only the name differs
  // in the copy.
  std::map<std::uint32_t, SheetSummary> walked;
  for (const auto& sheet : sheets_) {
    if (auto it = walked.find(sheet.position); it != walked.end()) {
      const SheetSummary& before = it->second;
      for (auto [counter, amount, limit, kind] :
           {std::tuple{&budget_.cell_text, before.text, budget_.cell_text_limit, SurveyRefusalKind::TEXT},
            std::tuple{&budget_.formula_alloc, before.formula_alloc, budget_.formula_alloc_limit,
                       SurveyRefusalKind::FORMULA_ALLOCATION},
            std::tuple{&budget_.formula_work, before.formula_work, budget_.formula_work_limit,
                       SurveyRefusalKind::FORMULA_WORK},
            std::tuple{&budget_.records, before.records, budget_.records_limit, SurveyRefusalKind::LOOPS}}) {
        if (auto stop = charge(*counter, amount, limit, kind)) return to_outcome(*stop);
      }
      SheetSummary again = before;
      again.name = sheet.name;
      summaries.push_back(std::move(again));
      continue;
    }
    // A position equal to the stream's size is allowed and gives an empty sheet; one beyond it
    // would make read_record's subtraction wrap.
    if (sheet.position > stream_.size()) return summaries;
    SheetSummary summary;
    summary.name = sheet.name;
    auto stop = walk_sheet(sheet.position, summary);
    if (stop && stop->kind == Stop::Kind::REFUSAL) return stop->refusal;
    // Copied into the list before the check for a stop, so a malformed sheet keeps its partial
    // totals, and before the move into walked empties it.
    summaries.push_back(summary);
    if (stop) return summaries;  // malformed: the later sheets have none
    walked[sheet.position] = std::move(summary);
  }
  return summaries;
}

}  // namespace

// The budget's counters keep what was charged, also after a refusal.
SurveyOutcome biff_records(std::span<const std::uint8_t> stream, SurveyBudget& budget) {
  return Survey(stream, budget).run();
}

// Writes one of three shapes: an outcome of "nothing", a refusal with its count, or the list of
// sheets.
std::string survey_outcome_json(const SurveyOutcome& outcome) {
  json::Writer w;
  w.begin_object();
  if (std::holds_alternative<SurveyNothing>(outcome)) {
    w.key("outcome");
    w.string("nothing");
  } else if (auto* refusal = std::get_if<SurveyRefusal>(&outcome)) {
    // Indexed by the enum's value, so the order must match SurveyRefusalKind; a new kind needs its
    // word here.
    static constexpr const char* kKinds[] = {"loops", "text", "formula_allocation", "formula_work",
                                             "sheets", "pieces"};
    w.key("refusal");
    w.string(kKinds[static_cast<int>(refusal->kind)]);
    w.key("count");
    // Of the refusals made here, the one for too many sheets has a count; the others write null.
    if (refusal->count) {
      w.unsigned_integer(*refusal->count);
    } else {
      w.null();
    }
  } else {
    w.key("sheets");
    w.begin_array();
    for (const auto& s : std::get<std::vector<SheetSummary>>(outcome)) {
      w.begin_object();
      w.key("name");
      w.string(s.name);
      for (auto [key, value] : {std::pair{"rows", s.rows}, std::pair{"columns", s.columns},
                                std::pair{"grid_cells", s.grid_cells}, std::pair{"cells", s.cells},
                                std::pair{"declared_rows", s.declared_rows},
                                std::pair{"declared_columns", s.declared_columns}, std::pair{"text", s.text},
                                std::pair{"formula_alloc", s.formula_alloc},
                                std::pair{"formula_work", s.formula_work}, std::pair{"records", s.records}}) {
        w.key(key);
        w.unsigned_integer(value);
      }
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  return w.text();
}

}  // namespace kestrabel::ingest
