/*
 * Writes a set of workbooks that each break one limit or rule of the spreadsheet reader, and pairs
 * each file with the note that reading it must give. The first call of `hostile_workbooks` builds
 * the files in a shared temporary folder, and later calls return the same list, so tests must
 * leave the files as they are. Many cases sit one step past a limit, with the matching case at the
 * limit itself in the spreadsheet tests; move the two together when a limit changes.
 */
#pragma once

// The hostile workbooks of the spreadsheet tests, each with the note it
// must end in, built once per test binary.

#include <memory>
#include <string>
#include <vector>

#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "sheet_files.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest::testing {

struct HostileWorkbook {
  // Used in failure messages, and by tests that pick out a single workbook, so a changed label has
  // to be changed there too.
  std::string label;
  std::filesystem::path path;
  std::string note;  // the whole note, or its beginning when `prefix`
  bool prefix = false;
};

// "A", "B", ..., "Z", "AA", ... for a 0-based column.
inline std::string column_name(std::uint64_t column) {
  std::string name;
  // Subtracting one each round is needed because these letters have no zero. Column 25 gives n =
  // 26, so Z and then stop; column 26 gives n = 27, so A, then n = 1 and another A.
  for (std::uint64_t n = column + 1; n > 0; n = (n - 1) / 26) {
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return name;
}

// Both numbers count from 0: row 999 and column 1999 give BXX1000.
inline std::string cell_ref(std::uint64_t row, std::uint64_t column) {
  return column_name(column) + std::to_string(row + 1);
}

inline std::string ods_table(const std::string& name, const std::string& rows) {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

inline std::string locked_sentence() {
  return "this spreadsheet is locked with a password, or is an older kind of workbook saved under an "
         ".xlsx name, so it has not been opened. Saving it again from Excel as an ordinary .xlsx "
         "without a password brings it within reach.";
}

inline std::string loops_sentence() {
  return "this spreadsheet's contents loop back on themselves or claim far more room than they hold, "
         "so it has been left alone rather than read as far as it goes. Opening it and saving it "
         "again usually settles it.";
}

inline const std::vector<HostileWorkbook>& hostile_workbooks() {
  // Declared ahead of the list, so the folder exists while the list is built and is destroyed
  // after it.
  static TempFolder dir;  // removed when the test binary exits
  static const std::vector<HostileWorkbook> all = [] {
    std::vector<HostileWorkbook> out;
    auto zip = [&](const std::string& label, const std::string& file, const std::vector<ZipPart>& parts,
                   std::string note, std::uint64_t filler = 0) {
      auto path = dir.path() / file;
      write_stored_zip(path, parts, filler);
      out.push_back({label, path, std::move(note)});
    };
    const std::vector<XlsxSheet> one{{"Prices", xlsx_cell("A1", "1")}};

    // XLSX and XLSM.
    zip("entries", "pieces.xlsx", xlsx_parts(one), too_many_pieces_refusal(50001), 50001 - xlsx_parts(one).size());
    {
      auto parts = xlsx_parts(one);
      // One byte more than 256 MiB, claimed by a part that holds nothing: the claim alone has to
      // be enough for the refusal.
      parts.push_back({"docProps/big.bin", "", 268435457});
      zip("claimed size", "claimed.xlsx", parts, unpacks_too_far_refusal(256));
    }
    // One more than the highest count that passes, while the part really holds a single string.
    // The .xlsm name puts that extension through the same check.
    zip("unique count", "strings.xlsm",
        xlsx_parts(one, "<sst uniqueCount=\"2796203\"><si><t>a</t></si></sst>"),
        "this spreadsheet claims 2796203 different pieces of text, which is more than this will make "
        "room for, so it has been left alone. Opening it and saving it again usually settles it.");
    {
      // The 8 taken off are the other characters of the tag, 6 before the filling and 2 after it,
      // so the whole tag is 8 MiB and one byte.
      std::string tag = "<t a=\"" + std::string(8388609 - 8, 'x') + "\">";
      zip("one large tag", "tag.xlsx", xlsx_parts(one, "<sst><si>" + tag + "</t></si></sst>"),
          piece_too_large_refusal());
    }
    {
      auto path = dir.path() / "locked.xlsx";
      // Excel keeps a password-protected workbook as a compound file with a stream of this name,
      // even though the file is called .xlsx.
      std::ofstream(path, std::ios::binary) << make_compound({{"EncryptedPackage", std::string(600, 'e')}});
      out.push_back({"compound file", path, locked_sentence()});
    }
    {
      auto parts = xlsx_parts(one);
      std::string styles = "<styleSheet><numFmts><numFmt" + std::string(600, ' ') + "/></numFmts><cellXfs>";
      // Makes room for the two million formats of 5 bytes and the 23 bytes of closing tags, so the
      // string does not have to grow again and again.
      styles.reserve(styles.size() + 2000000 * 5 + 32);
      for (int i = 0; i < 2000000; ++i) styles += "<xf/>";
      styles += "</cellXfs></styleSheet>";
      // The part is only added to the package; the workbook's relationships do not mention it.
      parts.push_back({"xl/styles.xml", styles, std::nullopt});
      zip("cell formats", "formats.xlsx", parts,
          "this spreadsheet's cell formats come to more than this will work through, so it has been "
          "left alone. Opening it and saving it again usually settles it.");
    }
    {
      auto parts = xlsx_parts(one);
      // Part 1 is the workbook. Its sheet has a name but no `r:id`, so nothing leads from it to
      // the worksheet part, which is still there.
      parts[1].data = "<workbook><sheets><sheet name=\"Prices\" sheetId=\"1\"/></sheets></workbook>";
      zip("sheet without id", "missing.xlsx", parts,
          "a sheet this spreadsheet lists could not be found in it, so it has been left alone. Opening "
          "it and saving it again usually settles it.");
    }
    zip("windows-1252", "encoding.xlsx",
        xlsx_parts(one, "", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"), encoding_refusal());
    {
      // The same small sheet stands before and after the refused one, so a test can see that both
      // are still read.
      const std::string front = xlsx_cell("A1", "Harbour", "str") + xlsx_cell("B1", "12");
      zip("grid", "grid.xlsx",
          xlsx_parts({{"Front", front},
                      {"Huge", xlsx_cell("A1", "1") + xlsx_cell("XFD1048576", "2")},
                      {"Back", front}}),
          grid_refusal("Huge", 1048576, 16384));
    }
    zip("cells spent", "spent.xlsx",
        xlsx_parts({{"Full", xlsx_cell("A1", "1") + xlsx_cell(cell_ref(999, 1999), "2")},
                    {"Later", xlsx_cell("A1", "3")},
                    {"Empty", ""},
                    {"Last", xlsx_cell("B2", "4")}}),
        workbook_cells_refusal("Later") + " " + workbook_cells_refusal("Last"));
    {
      std::vector<XlsxSheet> sheets;
      for (int i = 0; i < 1001; ++i) sheets.push_back({"S" + std::to_string(i), xlsx_cell("A1", "1")});
      zip("1001 sheets", "sheets.xlsx", xlsx_parts(sheets), too_many_sheets_refusal(1001));
    }

    // ODS.
    auto repeated = [](int columns) {
      return ods_table("Grid", "<table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell "
                               "office:value-type=\"float\" office:value=\"1\" table:number-columns-repeated=\"" +
                                   std::to_string(columns) + "\"/></table:table-row>");
    };
    // Three columns make 3,000,000 cells out of one short row, over the limit of 2,000,000; two
    // columns would just pass.
    zip("repeats", "grid.ods", ods_parts(ods_content(repeated(3))), grid_refusal("Grid", 1000000, 3));
    // A repeat count has to be a plain whole number. The scan refuses "1e3" instead of taking it
    // as 1 or 1000.
    zip("unreadable repeat", "repeat.ods",
        ods_parts(ods_content(ods_table("S", "<table:table-row><table:table-cell "
                                             "table:number-columns-repeated=\"1e3\"/></table:table-row>"))),
        repeat_count_refusal());
    // A few bytes of markup stand for 70,000,000 spaces, so the text must be counted before it is
    // built.
    zip("claimed spaces", "spaces.ods",
        ods_parts(ods_content(ods_table("Spaces", "<table:table-row><table:table-cell office:value-type=\"string\">"
                                                  "<text:p><text:s text:c=\"70000000\"/></text:p>"
                                                  "</table:table-cell></table:table-row>"))),
        workbook_text_refusal("Spaces"));
    zip("ISO-8859-1", "encoding.ods",
        ods_parts(ods_content(ods_table("S", ""), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")),
        encoding_refusal());
    // The `<m>` and `</m>` tags take 7 characters, which makes the manifest 4 MiB and one byte.
    zip("manifest", "manifest.ods",
        ods_parts(ods_content(ods_table("S", "")), "<m>" + std::string(4194305 - 7, ' ') + "</m>"),
        "this spreadsheet's list of its own contents unpacks to more than 4 MB, which no real one does, "
        "so it has been left alone. Opening it and saving it again usually settles it.");
    {
      std::string content = ods_content("");
      // Cuts the content before its closing tags and opens a table that never ends. The cut falls
      // between rows, which is refused; a cut inside a row or cell passes the prescan.
      content = content.substr(0, content.find("</office:spreadsheet>")) + "<table:table table:name=\"S\">";
      zip("stops part way", "stops.ods", ods_parts(content),
          "this spreadsheet's contents stop part way through a sheet, so it has been left alone rather "
          "than read as far as it goes. Opening it and saving it again usually settles it.");
    }

    // XLS.
    auto xls = [&](const std::string& label, const std::string& file, const std::string& bytes, std::string note,
                   bool prefix = false) {
      auto path = dir.path() / file;
      std::ofstream(path, std::ios::binary) << bytes;
      out.push_back({label, path, std::move(note), prefix});
    };
    // The signature's 8 bytes and 503 zeros make 511, one short of the 512-byte header. Only the
    // start of the note is compared, so the reader's own wording after it may vary.
    xls("511 bytes", "short.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(503, '\0'),
        "this spreadsheet could not be read: Xls error: ", true);
    {
      std::string file = make_compound({{"Workbook", biff8_stream({{"S", ""}})}});
      // The directory's FAT entry now names its own sector, so following the chain never reaches
      // an end.
      patch_fat(file, compound_directory_sector(file), compound_directory_sector(file));
      xls("looping chain", "loop.xls", file, loops_sentence());
    }
    {
      // Keeps the header alone and sets the FAT sector count at byte 44. At 512 bytes each,
      // 20,000,000 sectors would be about 10 GB, in a file of 512 bytes.
      std::string file = make_compound({{"Workbook", biff8_stream({{"S", ""}})}}).substr(0, 512);
      std::string count = le32(20000000);
      std::memcpy(file.data() + 44, count.data(), 4);
      xls("FAT sectors", "fat.xls", file, loops_sentence());
    }
    {
      std::vector<BiffSheet> sheets;
      for (int i = 0; i < 1001; ++i) sheets.push_back({"S" + std::to_string(i), ""});
      xls("1001 sheets", "sheets.xls", make_compound({{"Workbook", biff8_stream(sheets)}}),
          too_many_sheets_refusal(1001));
    }
    {
      std::string pieces;
      // Type 0x003C is CONTINUE, which carries on the record before it. Empty ones cost 4 bytes
      // each, so 16,385 pieces fit in 65,540 bytes.
      for (int i = 0; i < 16385; ++i) pieces += biff(0x003C, "");
      xls("continues", "pieces.xls",
          make_compound({{"Workbook", biff8_stream({{"S", ""}}, {}, biff(0x00E0, "xxxx") + pieces)}}),
          "this spreadsheet's contents are split into more pieces than this will put back together, so "
          "it has been left alone. Opening it and saving it again usually settles it.");
    }
    {
      auto path = dir.path() / "zip.xls";
      // A good XLSX package under the wrong extension: the name decides which reader gets it, and
      // that reader fails.
      write_stored_zip(path, xlsx_parts(one));
      out.push_back({"ZIP named .xls", path, "this spreadsheet could not be read: Xls error: ", true});
    }
    return out;
  }();
  return all;
}

}  // namespace kestrabel::ingest::testing
