/*
 * Builds test workbooks as byte strings and ZIP files, so a test controls each header field, even
 * where it disagrees with the contents. The ZIP-based formats start as a list of parts from
 * `xlsx_parts` or `ods_parts`; a test may alter that list by index before `write_stored_zip` puts
 * it on disk. The older binary format goes the other way round: `biff8_stream` joins records into
 * one stream, and `make_compound` wraps that stream in sectors. Only `write_stored_zip` touches
 * the disk, and no text is escaped on the way, so callers pass valid markup unless they want it
 * broken.
 */
#pragma once

// Workbooks written by the tests: ZIP archives with chosen central-directory
// claims, XLSX and ODS packages, compound document files and BIFF records.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace kestrabel::ingest::testing {

// Appends the lowest `bytes` bytes of the value, least significant first, whatever the host's byte
// order: 0x1234 in two bytes becomes 34 12. Higher bits are dropped without notice, so the caller
// must know that the value fits its field.
inline void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline std::string le16(std::uint64_t v) {
  std::string s;
  put_le(s, v, 2);
  return s;
}
inline std::string le32(std::uint64_t v) {
  std::string s;
  put_le(s, v, 4);
  return s;
}
// Copies the double as it lies in memory, so unlike `le16` and `le32` the byte order here is the
// host's.
inline std::string f64_bytes(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}

struct ZipPart {
  std::string name;
  std::string data;
  std::optional<std::uint64_t> claimed_size;  // the central directory's unpacked size
};

// A stored (uncompressed) ZIP archive, written entry by entry; `filler`
// more empty entries follow the parts.
inline void write_stored_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts,
                             std::uint64_t filler = 0) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string central;
  std::uint64_t offset = 0, count = 0;
  // Writes an entry's header and data straight away and keeps its central record back, because the
  // central directory has to follow the last entry.
  auto add = [&](const std::string& name, const std::string& data, std::uint64_t claimed) {
    // The checksum is that of the real data, so an entry with a false size still has a true CRC.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Method 0 means stored, and the date 0x21 is 1 January 1980, the earliest a ZIP can hold.
    // Both sizes here are the true ones.
    std::string local = le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) +
                        le32(crc) + le32(data.size()) + le32(data.size()) + le16(name.size()) + le16(0) + name;
    out.write(local.data(), static_cast<std::streamsize>(local.size()));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // The claimed size goes only into the unpacked size field of this record. The packed size
    // beside it stays true, so an empty part can claim 256 MB here.
    central += le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc) +
               le32(data.size()) + le32(claimed) + le16(name.size()) + le16(0) + le16(0) + le16(0) + le16(0) +
               le32(0) + le32(offset) + name;
    // Moved on only after the central record has taken `offset` as the start of this entry.
    offset += local.size() + data.size();
    count += 1;
  };
  for (const auto& part : parts) add(part.name, part.data, part.claimed_size.value_or(part.data.size()));
  for (std::uint64_t i = 0; i < filler; ++i) add("filler/" + std::to_string(i), "", 0);
  out.write(central.data(), static_cast<std::streamsize>(central.size()));
  // By now `offset` has passed the last entry, so it is where the central directory starts. The
  // entry count is written in 16 bits, which holds up to 65,535 entries.
  std::string end = le32(0x06054b50) + le16(0) + le16(0) + le16(count) + le16(count) + le32(central.size()) +
                    le32(offset) + le16(0);
  out.write(end.data(), static_cast<std::streamsize>(end.size()));
}

// ---------------------------------------------------------------- XLSX

struct XlsxSheet {
  std::string name;
  std::string data;  // the inside of sheetData
};

// An empty `type` leaves the `t` attribute out, which in XLSX means a number. With "s" the value
// is an index into the shared strings, not the text itself.
inline std::string xlsx_cell(const std::string& ref, const std::string& value, const std::string& type = "") {
  return "<c r=\"" + ref + "\"" + (type.empty() ? "" : " t=\"" + type + "\"") + "><v>" + value + "</v></c>";
}

// The order of the result is relied on by tests that replace a part by index: 0 is the package
// relationships, 1 the workbook, 2 the workbook's relationships, 3 onwards the sheets, and the
// shared strings come last when there are any.
inline std::vector<ZipPart> xlsx_parts(const std::vector<XlsxSheet>& sheets, const std::string& shared = "",
                                       const std::string& workbook_declaration = "") {
  std::string workbook = workbook_declaration + "<workbook xmlns:r=\"r\"><sheets>";
  std::string rels = "<Relationships>";
  std::vector<ZipPart> parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Counts from 1 and ties three places together: the sheet with id rId2 is found through the
    // relationship rId2 in the part sheet2.xml.
    std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"http://schemas/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                     "<worksheet><sheetData>" + sheets[i].data + "</sheetData></worksheet>", std::nullopt});
  }
  if (!shared.empty()) {
    // The letter in this id keeps it apart from the numbered ids of the sheets.
    rels += "<Relationship Id=\"rIdS\" Type=\"http://schemas/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.push_back({"xl/sharedStrings.xml", shared, std::nullopt});
  }
  workbook += "</sheets></workbook>";
  rels += "</Relationships>";
  parts.insert(parts.begin(),
               {{"_rels/.rels",
                 "<Relationships><Relationship Id=\"rId1\" "
                 "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                 "Target=\"xl/workbook.xml\"/></Relationships>",
                 std::nullopt},
                {"xl/workbook.xml", workbook, std::nullopt},
                {"xl/_rels/workbook.xml.rels", rels, std::nullopt}});
  return parts;
}

// ----------------------------------------------------------------- ODS

inline std::string ods_content(const std::string& tables, const std::string& declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") {
  return declaration +
         "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
         "<office:spreadsheet>" +
         tables + "</office:spreadsheet></office:body></office:document-content>";
}

inline std::vector<ZipPart> ods_parts(const std::string& content, const std::string& manifest = "<manifest:manifest xmlns:manifest=\"m\"/>") {
  // OpenDocument wants `mimetype` as the first entry and uncompressed. `write_stored_zip` keeps
  // this order and stores everything, so both hold.
  return {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", std::nullopt},
          {"META-INF/manifest.xml", manifest, std::nullopt},
          {"content.xml", content, std::nullopt}};
}

// ------------------------------------------------------ compound files

constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD;

// A compound document file of 512-byte sectors holding the streams
// (name, bytes); streams under 4,096 bytes go in the mini stream.
inline std::string make_compound(const std::vector<std::pair<std::string, std::string>>& streams) {
  struct Placed {
    // An empty stream is given no sectors and keeps this value.
    std::uint32_t start = kEnd;
    std::uint64_t size = 0;
  };
  std::vector<Placed> placed(streams.size());
  std::string mini;
  std::vector<std::uint32_t> mini_fat;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& data = streams[i].second;
    placed[i].size = data.size();
    // Large streams get their sectors further down, once the FAT exists.
    if (data.size() >= 4096 || data.empty()) continue;
    std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64);
    // Rounds up to 64-byte mini sectors: 600 bytes take (600 + 63) / 64 = 10 of them, or 640
    // bytes.
    std::uint32_t count = static_cast<std::uint32_t>((data.size() + 63) / 64);
    for (std::uint32_t k = 0; k < count; ++k) mini_fat.push_back(k + 1 < count ? first + k + 1 : kEnd);
    mini += data;
    // Padding to a whole mini sector is what keeps `mini.size() / 64` exact for the next stream's
    // start.
    mini.resize((first + count) * 64, '\0');
    placed[i].start = first;
  }
  // A directory entry is 128 bytes, so four fit in a sector, and the root entry adds one to the
  // streams: four streams need (4 + 1 + 3) / 4 = 2 sectors.
  const std::uint64_t dir_sectors = (streams.size() + 1 + 3) / 4;
  const std::uint64_t minifat_sectors = (mini_fat.size() * 4 + 511) / 512;
  const std::uint64_t mini_sectors = (mini.size() + 511) / 512;
  std::uint64_t big_sectors = 0;
  for (const auto& s : streams) {
    if (s.second.size() >= 4096) big_sectors += (s.second.size() + 511) / 512;
  }
  // The FAT must have entries for its own sectors too, so its size is found by growing it. A
  // sector holds 128 entries: with 127 other sectors one is enough, with 128 the total is 129 and
  // a second is needed.
  std::uint64_t fat_sectors = 1;
  while (fat_sectors * 128 < fat_sectors + dir_sectors + minifat_sectors + mini_sectors + big_sectors) ++fat_sectors;
  std::vector<std::uint32_t> fat(fat_sectors * 128, kFree);
  std::uint32_t next = 0;
  // Takes the next `n` sectors in a row, links each to the one after it and returns the first, or
  // kEnd for none. The order of the calls fixes the sector numbers, so the pieces must be appended
  // to the file in that same order: FAT, directory, mini FAT, mini stream, large streams.
  auto chain = [&](std::uint64_t n) {
    std::uint32_t first = next;
    for (std::uint64_t k = 0; k < n; ++k) fat[next + k] = k + 1 < n ? next + static_cast<std::uint32_t>(k) + 1 : kEnd;
    next += static_cast<std::uint32_t>(n);
    return n == 0 ? kEnd : first;
  };
  for (std::uint64_t k = 0; k < fat_sectors; ++k) fat[next++] = kFatSector;
  const std::uint32_t dir_start = chain(dir_sectors);
  const std::uint32_t minifat_start = chain(minifat_sectors);
  const std::uint32_t mini_start = chain(mini_sectors);
  std::string body;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].second.size() < 4096) continue;
    placed[i].start = chain((streams[i].second.size() + 511) / 512);
  }
  // Sector sizes are given as powers of two, 9 for 512 and 6 for 64. The number of FAT sectors
  // lands at byte 44 and the first directory sector at byte 48, and tests read or patch both by
  // those offsets.
  std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0') + le16(0x3E) + le16(3) +
                       le16(0xFFFE) + le16(9) + le16(6) + std::string(6, '\0') + le32(0) + le32(fat_sectors) +
                       le32(dir_start) + le32(0) + le32(4096) + le32(minifat_sectors ? minifat_start : kEnd) +
                       le32(minifat_sectors) + le32(kEnd) + le32(0);
  // Lists the FAT's sectors, which are 0, 1, 2 and so on because they were placed first. These 109
  // slots are the only list written, so the file must fit in 109 * 128 = 13,952 sectors.
  for (std::uint64_t k = 0; k < 109; ++k) header += le32(k < fat_sectors ? k : kFree);
  std::string file = header;
  for (auto v : fat) file += le32(v);
  auto entry = [](const std::string& name, std::uint8_t type, std::uint32_t start, std::uint64_t size) {
    std::string e;
    // Widens each character to two bytes with a zero, which is UTF-16 for ASCII names only. With
    // its ending zero a name has 64 bytes, so 31 characters at most.
    for (char c : name) e += std::string(1, c) + '\0';
    e += std::string(2, '\0');
    e.resize(64, '\0');
    // Counts bytes and includes the ending zero: "Workbook" gives (8 + 1) * 2 = 18.
    e += le16((name.size() + 1) * 2);
    e += static_cast<char>(type);
    e += '\1';
    // The left, right and child links are all unset, so the entries form no tree and can be found
    // only by going through the directory in order.
    e += le32(kFree) + le32(kFree) + le32(kFree);
    e.resize(116, '\0');
    e += le32(start) + le32(size) + le32(0);
    return e;
  };
  // The root entry's start and size describe the mini stream, the place where the small streams
  // are kept.
  std::string dir = entry("Root Entry", 5, mini.empty() ? kEnd : mini_start, mini.size());
  for (std::size_t i = 0; i < streams.size(); ++i) dir += entry(streams[i].first, 2, placed[i].start, placed[i].size);
  dir.resize(dir_sectors * 512, '\0');
  file += dir;
  std::string table;
  for (auto v : mini_fat) table += le32(v);
  // Filling with 0xFF makes the spare entries read as kFree.
  table.resize(minifat_sectors * 512, '\xFF');
  file += table;
  mini.resize(mini_sectors * 512, '\0');
  file += mini;
  for (const auto& s : streams) {
    if (s.second.size() < 4096) continue;
    std::string data = s.second;
    data.resize((data.size() + 511) / 512 * 512, '\0');
    file += data;
  }
  return file;
}

// The first directory sector of a file from make_compound.
inline std::uint32_t compound_directory_sector(const std::string& file) {
  std::uint32_t v = 0;
  // Byte 48 of the header is where `make_compound` writes the directory's start.
  std::memcpy(&v, file.data() + 48, 4);
  return v;
}

// Points FAT entry `sector` at `target` (the FAT's first sector is sector 0).
inline void patch_fat(std::string& file, std::uint32_t sector, std::uint32_t target) {
  std::string v = le32(target);
  // The FAT lies in one unbroken run right after the 512-byte header, so this offset holds for
  // entries beyond its first sector as well.
  std::memcpy(file.data() + 512 + 4 * sector, v.data(), 4);
}

// ---------------------------------------------------------------- BIFF

inline std::string biff(std::uint16_t type, const std::string& data) {
  // The length field has 16 bits, so `data` must stay below 65,536 bytes; anything longer has to
  // be split into further records.
  return le16(type) + le16(data.size()) + data;
}
inline std::string biff_bof(std::uint16_t version, std::uint16_t kind) {
  // BIFF8, version 0x0600, has a body of 16 bytes; other versions get the older 8.
  return biff(0x0809, le16(version) + le16(kind) + std::string(version == 0x0600 ? 12 : 4, '\0'));
}
inline std::string biff_eof() { return biff(0x000A, ""); }
// A BIFF8 string with a 16-bit count, compressed.
inline std::string biff8_text(const std::string& s) { return le16(s.size()) + '\0' + s; }

struct BiffSheet {
  std::string name;
  std::string records;  // between the sheet's BOF and EOF
};

// A BIFF8 workbook stream: globals (extra records, then BOUNDSHEETs, then
// an SST of `shared` when given), then each sheet.
inline std::string biff8_stream(const std::vector<BiffSheet>& sheets, const std::vector<std::string>& shared = {},
                                const std::string& globals_extra = "") {
  std::string globals = biff_bof(0x0600, 0x0005) + biff(0x0042, le16(1200)) + globals_extra;
  std::vector<std::size_t> patch;
  for (const auto& s : sheets) {
    // Skips the type and length of the record about to be added, so this is where its sheet offset
    // will lie. It must be taken before the record is appended.
    patch.push_back(globals.size() + 4);
    // The offset is zero for now, since where a sheet starts depends on the size of all the
    // globals. The name's length is a single byte.
    globals += biff(0x0085, le32(0) + '\0' + '\0' + static_cast<char>(s.name.size()) + '\0' + s.name);
  }
  if (!shared.empty()) {
    std::string sst = le32(shared.size()) + le32(shared.size());
    for (const auto& t : shared) sst += biff8_text(t);
    globals += biff(0x00FC, sst);
  }
  globals += biff_eof();
  std::string stream = globals;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string at = le32(stream.size());
    // The globals are the start of the stream, so positions noted in them still hold. The offset
    // is taken before the sheet is appended and therefore points at its BOF.
    std::memcpy(stream.data() + patch[i], at.data(), 4);
    stream += biff_bof(0x0600, 0x0010) + sheets[i].records + biff_eof();
  }
  return stream;
}

inline std::string biff_cell(std::uint16_t row, std::uint16_t column) { return le16(row) + le16(column) + le16(0); }

}  // namespace kestrabel::ingest::testing
