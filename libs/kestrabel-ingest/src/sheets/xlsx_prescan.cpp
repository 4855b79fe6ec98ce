// The pre-scan of an .xlsx or .xlsm file: the archive's entries and claimed
// sizes, its shared strings, its formats and its relationships, each held
// against its budget before any cell is read.

#include <algorithm>
#include <array>
#include <set>

#include <zip.h>

#include "kestrabel/ingest/sheets/spreadsheet.hpp"
#include "kestrabel/ingest/text/text_decoding.hpp"
#include "kestrabel/ingest/text/xml_events.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::ingest {

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::string locked_refusal() {
  return "this spreadsheet is locked with a password, or is an older kind of workbook saved under "
         "an .xlsx name, so it has not been opened. Saving it again from Excel as an ordinary .xlsx "
         "without a password brings it within reach.";
}

std::string too_many_strings_refusal(std::uint64_t count) {
  return "this spreadsheet claims " + std::to_string(count) +
         " different pieces of text, which is more than this will make room for, so it has been "
         "left alone. Opening it and saving it again usually settles it.";
}

std::string shared_text_refusal() {
  return "this spreadsheet holds more than " + std::to_string(SHARED_STRINGS_CAP / kMiB) +
         " MB of text in its list of shared strings, which is more than this will make room for, "
         "so it has been left alone. Opening it and saving it again usually settles it.";
}

std::string list_too_large_refusal() {
  return "this spreadsheet's list of sheets, names, links and formats comes to more than " +
         std::to_string(METADATA_ESTIMATE_CAP / kMiB) +
         " MB, which is more than this will make room for, so it has been left alone. Opening it "
         "and saving it again usually settles it.";
}

std::string cell_formats_refusal() {
  return "this spreadsheet's cell formats come to more than this will work through, so it has "
         "been left alone. Opening it and saving it again usually settles it.";
}

std::string missing_sheet_refusal() {
  return "a sheet this spreadsheet lists could not be found in it, so it has been left alone. "
         "Opening it and saving it again usually settles it.";
}

// The unpacked size as the archive states it, without unpacking anything. It is a claim, so the
// scans also count the bytes they really read.
std::optional<std::uint64_t> claimed_size(const ZipArchive& archive, std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive.handle(), index, ZIP_FL_ENC_RAW, &st) != 0) return std::nullopt;
  // libzip marks in `valid` which fields it filled in; without this bit the size means nothing.
  if (!(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

// The scans act on START and END events and have no case for an empty element, so they rely on
// expand_empty to see one such as <xf/> at all.
XmlOptions prescan_options() {
  XmlOptions options;
  options.expand_empty = true;
  options.buffer = 8192;
  return options;
}

// Estimates the room the shared strings will take and stops as soon as a cap is passed. Nothing is
// returned for a part that cannot be opened or is malformed within the caps, which leaves it to
// the later reading.
Refusal scan_shared_strings(const ZipArchive& archive, std::uint64_t index) {
  if (auto claimed = claimed_size(archive, index); claimed && *claimed > SHARED_STRINGS_CAP) {
    return unpacks_too_far_refusal(*claimed / kMiB);
  }
  // One byte beyond the cap is allowed, so that a part of exactly the cap can be told from one
  // that goes past it.
  auto reader = CappedEntryReader::open(archive, index, SHARED_STRINGS_CAP + 1);
  if (!reader) return std::nullopt;
  XmlReader xml(xml_source(*reader), prescan_options());
  std::uint64_t estimate = 0;
  for (;;) {
    auto event = xml.next();
    // A failed event may come from the reader giving up rather than from bad XML, so the reader's
    // own state is asked first. Plain bad XML raises no refusal here.
    if (!event) {
      if (reader->failed()) return piece_too_large_refusal();
      if (reader->total() > SHARED_STRINGS_CAP) return unpacks_too_far_refusal(reader->total() / kMiB);
      return std::nullopt;
    }
    switch (event->kind) {
      case XmlEvent::Kind::END_OF_INPUT:
        if (reader->total() > SHARED_STRINGS_CAP) return unpacks_too_far_refusal(reader->total() / kMiB);
        return std::nullopt;
      case XmlEvent::Kind::START: {
        std::string_view local = local_name(event->name);
        // Each string costs 24 plus its text, and a reference counts as 4. "a &amp; b" inside an
        // si comes to 24 + 2 + 4 + 2 = 32.
        if (local == "si") estimate = saturating_add(estimate, 24);
        if (local == "sst") {
          // The claimed count is refused as soon as the sst element opens, before its strings are
          // gone through. A missing count is taken as 0.
          std::uint64_t claimed = largest_attribute_count(event->attributes, "uniqueCount").value_or(0);
          if (claimed > SHARED_STRING_COUNT_CAP) return too_many_strings_refusal(claimed);
        }
        break;
      }
      case XmlEvent::Kind::TEXT:
      case XmlEvent::Kind::CDATA:
        estimate = saturating_add(estimate, event->text.size());
        break;
      case XmlEvent::Kind::REFERENCE:
        estimate = saturating_add(estimate, 4);
        break;
      default:
        break;
    }
    if (estimate > SHARED_STRINGS_CAP) return shared_text_refusal();
  }
}

// Scans one part, adding to totals the caller keeps across parts, so a workbook cannot stay under
// a cap by spreading its lists over several files. The two longest lengths also carry over, which
// makes the order of the parts matter.
Refusal scan_formats_part(const ZipArchive& archive, std::uint64_t index, std::uint64_t& estimate,
                          std::uint64_t& cell_formats, std::uint64_t& longest_number_format,
                          std::uint64_t& longest_relationship, std::uint64_t& sheets) {
  if (auto claimed = claimed_size(archive, index); claimed && *claimed > METADATA_PART_CAP) {
    return unpacks_too_far_refusal(*claimed / kMiB);
  }
  auto reader = CappedEntryReader::open(archive, index, METADATA_PART_CAP + 1);
  if (!reader) return std::nullopt;
  XmlReader xml(xml_source(*reader), prescan_options());
  // Text is counted only while this is set, since only the text of a defined name adds to the
  // estimate.
  std::optional<std::string> defined_name;  // the full name of the definedName being read
  for (;;) {
    auto event = xml.next();
    // Bad XML and the end of the part both leave the loop; the checks after it tell whether a
    // limit was the cause. What was counted so far stays in the totals.
    if (!event || event->kind == XmlEvent::Kind::END_OF_INPUT) break;
    // The length of the element's attributes as raw text, used as the measure of what the element
    // holds.
    std::uint64_t attrs = event->attributes.size();
    switch (event->kind) {
      case XmlEvent::Kind::START: {
        std::string_view local = local_name(event->name);
        if (local == "xf") {
          estimate = saturating_add(estimate, 32);
          cell_formats = saturating_add(cell_formats, 1);
        } else if (local == "sheet") {
          estimate = saturating_add(estimate, saturating_add(attrs, 96));
          // Each sheet is charged twice the longest relationship seen so far. With 40 bytes of
          // attributes and a longest relationship of 100, it costs 40 + 96 + 200 = 336.
          // Relationships read after the sheet would not be counted, hence the .rels parts go
          // first.
          estimate = saturating_add(estimate, saturating_mul(2, longest_relationship));
          sheets = saturating_add(sheets, 1);
          if (sheets > WORKBOOK_SHEET_CAP) return too_many_sheets_refusal(sheets);
        } else if (local == "numFmt") {
          estimate = saturating_add(estimate, saturating_add(attrs, 96));
          longest_number_format = std::max(longest_number_format, attrs);
        } else if (local == "definedName") {
          estimate = saturating_add(estimate, saturating_add(attrs, 96));
          // The name is kept with its prefix, because the END event is compared with the full
          // name. A definedName inside another does not replace the one already open.
          if (!defined_name) defined_name = event->name;
        } else if (local == "Relationship") {
          estimate = saturating_add(estimate, saturating_add(attrs, 96));
          longest_relationship = std::max(longest_relationship, attrs);
        }
        break;
      }
      case XmlEvent::Kind::END:
        if (defined_name && event->name == *defined_name) defined_name.reset();
        break;
      case XmlEvent::Kind::TEXT:
      case XmlEvent::Kind::CDATA:
        if (defined_name) estimate = saturating_add(estimate, event->text.size());
        break;
      case XmlEvent::Kind::REFERENCE:
        if (defined_name) estimate = saturating_add(estimate, 4);
        break;
      default:
        break;
    }
    // Charges each cell format as though it used the longest number format: 1000 formats and a
    // longest one of 50 give 50000. Testing after each event catches the product whichever of the
    // two grows last.
    if (saturating_mul(cell_formats, longest_number_format) > FORMAT_WORK_CAP) {
      return cell_formats_refusal();
    }
    if (estimate > METADATA_ESTIMATE_CAP) return list_too_large_refusal();
  }
  if (reader->failed()) return piece_too_large_refusal();
  if (reader->total() > METADATA_PART_CAP) return unpacks_too_far_refusal(reader->total() / kMiB);
  return std::nullopt;
}

// The folder of a relationship target: up to and including its last "/",
// without a leading "/".
std::string target_folder(std::string_view candidate) {
  // "/xl/workbook.xml" and "xl/workbook.xml" both give "xl/", while "workbook.xml" and
  // "/workbook.xml" give an empty folder, the archive's top level. The trailing slash is kept so
  // that callers can append a name directly.
  auto slash = candidate.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "";
  std::string_view folder = candidate.substr(0, slash + 1);
  if (folder.starts_with('/')) folder.remove_prefix(1);
  return std::string(folder);
}

}  // namespace

// Files each entry under its lower-cased name with forward slashes and, where that differs, under
// the name as written. "XL\Workbook.xml" is found as "xl/workbook.xml" and as itself. A key can
// hold several entries, since an archive may repeat a name or vary its case.
EntryIndex build_entry_index(const ZipArchive& archive) {
  EntryIndex index;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto name = archive.entry_name(i);
    if (!name) continue;
    std::string key = ascii_lower(*name);
    std::replace(key.begin(), key.end(), '\\', '/');
    index[key].push_back(i);
    if (key != *name) index[*name].push_back(i);
  }
  return index;
}

std::vector<std::uint64_t> entries_named(const EntryIndex& index, std::string_view name) {
  std::vector<std::uint64_t> out;
  for (const std::string& key : {ascii_lower(name), std::string(name)}) {
    if (auto it = index.find(key); it != index.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
  }
  // A name already in lower case looks up the same key twice, so repeats are removed, which needs
  // the positions sorted first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Parts are chosen by how their names end, in whatever folder they lie, so this does not depend on
// the relationships being right.
std::vector<std::string> formats_prescan_parts(const ZipArchive& archive) {
  std::vector<std::string> parts;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto name = archive.entry_name(i);
    if (!name) continue;
    std::string folded = ascii_lower(*name);
    if (folded.ends_with("workbook.xml") || folded.ends_with(".rels") ||
        folded.ends_with("styles.xml")) {
      parts.push_back(*name);
    }
  }
  // Relationships come first because scan_formats_part charges each sheet by the longest
  // relationship seen before it. The sort is stable, so the parts otherwise keep the archive's
  // order.
  std::stable_sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
    return ascii_lower(a).ends_with(".rels") && !ascii_lower(b).ends_with(".rels");
  });
  return parts;
}

Refusal xlsx_prescan_formats(const ZipArchive& archive) {
  // Kept here, outside the loop, so that the caps apply to the sum over the parts.
  std::uint64_t estimate = 0, cell_formats = 0, longest_number_format = 0, longest_relationship = 0,
                sheets = 0;
  for (const std::string& part : formats_prescan_parts(archive)) {
    auto index = archive.find(part);
    if (!index) continue;
    if (auto refusal = scan_formats_part(archive, *index, estimate, cell_formats,
                                         longest_number_format, longest_relationship, sheets)) {
      return refusal;
    }
  }
  return std::nullopt;
}

// Gives the raw attributes of each matching element, from each entry that goes by the part's name.
// No result means an encoding that cannot be handled, which callers turn into a refusal. An entry
// that cannot be opened is passed over, and one that breaks off keeps what was found before the
// break.
std::optional<std::vector<std::string>> collect_element_attributes(const EntryIndex& index,
                                                                   const ZipArchive& archive,
                                                                   std::string_view part,
                                                                   std::string_view local) {
  std::vector<std::string> found;
  for (std::uint64_t position : entries_named(index, part)) {
    auto reader = CappedEntryReader::open(archive, position, METADATA_PART_CAP + 1);
    if (!reader) continue;
    XmlReader xml(xml_source(*reader), prescan_options());
    for (;;) {
      auto event = xml.next();
      // Asked before the event is looked at, so that a part in another encoding is not taken for
      // one that merely ended.
      if (xml.other_encoding()) return std::nullopt;
      if (!event || event->kind == XmlEvent::Kind::END_OF_INPUT) break;
      if (event->kind == XmlEvent::Kind::START && local_name(event->name) == local) {
        if (!is_valid_utf8(event->attributes)) return std::nullopt;
        found.push_back(std::move(event->attributes));
      }
    }
  }
  return found;
}

// Gives the readings a target may have, so that the entry is found whichever one applies:
// "a&amp;b" gives itself and "a&b". A value without "&" can appear twice, which does no harm
// because callers drop repeats.
std::vector<std::string> relationship_target_candidates(std::string_view value) {
  std::vector<std::string> out{decode_utf8_lossy(value)};
  if (is_valid_utf8(value)) {
    auto resolved = attribute_text(value);
    // attribute_text falls back to the value as written when a reference
    // does not resolve; only a real resolution is a candidate.
    if (resolved && (value.find('&') == std::string_view::npos || *resolved != value)) {
      out.push_back(*resolved);
    }
  }
  return out;
}

// Gives one id for each text, in the same order. The last matching attribute wins, whatever its
// prefix, and a sheet without one still gets an empty id rather than being skipped.
std::vector<std::string> sheet_relationship_ids(const std::vector<std::string>& texts) {
  std::vector<std::string> ids;
  for (const std::string& text : texts) {
    std::string id;
    for (const auto& [key, value] : attribute_pairs(text)) {
      if (key == "id" || key.ends_with(":id")) id = value;
    }
    ids.push_back(std::move(id));
  }
  return ids;
}

// Follows the chain from the root relationships to the workbook's folder, from there to the
// workbook's own relationships and its sheet list, and then unpacks the sheets to measure them. An
// earlier refusal is handed straight back, so the call can be chained after another scan.
Refusal xlsx_prescan_relationships(Refusal previous, const ZipArchive& archive) {
  if (previous) return previous;
  EntryIndex index = build_entry_index(archive);
  auto roots = collect_element_attributes(index, archive, "_rels/.rels", "Relationship");
  if (!roots) return encoding_refusal();
  std::vector<std::string> folders;
  for (const std::string& root : *roots) {
    auto pairs = attribute_pairs(root);
    // Only the end of the type is compared, so relationship types that differ in what precedes it
    // are accepted alike.
    bool office = std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) {
      return pair.first == "Type" && pair.second.size() > 28 &&
             pair.second.ends_with("/relationships/officeDocument");
    });
    if (!office) continue;
    for (const auto& [key, value] : pairs) {
      if (key != "Target") continue;
      for (const std::string& candidate : relationship_target_candidates(value)) {
        std::string folder = target_folder(candidate);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
          folders.push_back(folder);
        }
      }
    }
  }
  // Sizes already measured, by entry position, so an entry named by several sheets or folders is
  // unpacked just once.
  std::map<std::uint64_t, std::uint64_t> measured;
  for (const std::string& folder : folders) {
    std::map<std::string, std::set<std::uint64_t>, std::less<>> targets;
    auto rels = collect_element_attributes(index, archive, folder + "_rels/workbook.xml.rels",
                                           "Relationship");
    if (!rels) return encoding_refusal();
    for (const std::string& rel : *rels) {
      auto pairs = attribute_pairs(rel);
      for (const auto& [key, value] : pairs) {
        if (key != "Id") continue;
        // Creates the id even when no entry matches its target; the empty set is then refused
        // below just like an unknown id.
        auto& set = targets[std::string(value)];
        for (const auto& [tkey, tvalue] : pairs) {
          if (tkey != "Target") continue;
          for (const std::string& candidate : relationship_target_candidates(tvalue)) {
            // A leading "/" counts from the top of the archive, otherwise from the workbook's
            // folder. With folder "xl/", both "/xl/worksheets/sheet1.xml" and
            // "worksheets/sheet1.xml" become "xl/worksheets/sheet1.xml".
            std::string path = candidate.starts_with('/') ? candidate.substr(1) : folder + candidate;
            for (std::uint64_t position : entries_named(index, path)) set.insert(position);
          }
        }
      }
    }
    auto sheets = collect_element_attributes(index, archive, folder + "workbook.xml", "sheet");
    if (!sheets) return encoding_refusal();
    std::uint64_t sum = 0;
    for (const std::string& id : sheet_relationship_ids(*sheets)) {
      auto it = targets.find(id);
      if (it == targets.end() || it->second.empty()) return missing_sheet_refusal();
      // An id may lead to several entries, and the largest is charged: candidates of 3 MB and 5 MB
      // count as 5 MB. One that cannot be measured is left out.
      std::uint64_t largest = 0;
      for (std::uint64_t position : it->second) {
        std::uint64_t size = 0;
        if (auto known = measured.find(position); known != measured.end()) {
          size = known->second;
        } else {
          auto unpacked = entry_unpacked_size(archive, position, ARCHIVE_PART_CAP);
          if (!unpacked) continue;
          if (unpacked->event_cap) return piece_too_large_refusal();
          if (unpacked->bytes > ARCHIVE_PART_CAP) return unpacks_too_far_refusal(unpacked->bytes / kMiB);
          size = unpacked->bytes;
          measured[position] = size;
        }
        largest = std::max(largest, size);
      }
      // Added for each sheet listed, so two sheets sharing one entry are charged for it twice.
      sum = saturating_add(sum, largest);
      if (sum > WORKBOOK_SHEETS_XML_CAP) return unpacks_too_far_refusal(sum / kMiB);
    }
  }
  return std::nullopt;
}

// The checks run from cheap to costly: signature, entry count, claimed sizes, then the scans that
// unpack. A file that cannot be opened, as a file or as an archive, raises no refusal here.
Refusal xlsx_prescan(const std::filesystem::path& path) {
  auto file = open_ordinary_file(path);
  if (!file) return std::nullopt;
  std::array<std::uint8_t, 8> signature{};
  // The same eight bytes xls_prescan looks for: this container is not a zip archive, so the file
  // cannot be an ordinary .xlsx.
  if (auto n = file->read_full(signature); n && *n == signature.size() &&
      signature == std::array<std::uint8_t, 8>{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) {
    return locked_refusal();
  }
  // The count is judged from the end record, before any directory is built.
  if (auto claimed = claimed_entry_count(*file); claimed && *claimed > ARCHIVE_ENTRY_CAP) {
    return too_many_pieces_refusal(*claimed);
  }
  auto archive = ZipArchive::open(std::move(*file), ARCHIVE_ENTRY_CAP);
  if (!archive) return std::nullopt;
  // The end record may have given no count, or a different one, so the opened archive is counted
  // too.
  if (archive->entry_count() > ARCHIVE_ENTRY_CAP) return too_many_pieces_refusal(archive->entry_count());
  // Gathered first and scanned after the loop, so no shared strings are unpacked until the claimed
  // sizes have been checked.
  std::vector<std::uint64_t> shared;
  for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
    // Opening the member reads its local header; one that cannot be read
    // is left for the reader to meet.
    zip_file* member = zip_fopen_index(archive->handle(), i, 0);
    if (member == nullptr) continue;
    zip_fclose(member);
    if (auto claimed = claimed_size(*archive, i); claimed && *claimed > ARCHIVE_PART_CAP) {
      return unpacks_too_far_refusal(*claimed / kMiB);
    }
    auto name = archive->entry_name(i);
    // The suffix is 17 characters long, so shorter names are passed over before being lower-cased.
    // It matches in any folder.
    if (name && name->size() >= 17 && ascii_lower(*name).ends_with("sharedstrings.xml")) {
      shared.push_back(i);
    }
  }
  for (std::uint64_t i : shared) {
    if (auto refusal = scan_shared_strings(*archive, i)) return refusal;
  }
  // The formats scan runs first, and its refusal, if there is one, is returned without the sheets
  // being unpacked.
  return xlsx_prescan_relationships(xlsx_prescan_formats(*archive), *archive);
}

}  // namespace kestrabel::ingest
