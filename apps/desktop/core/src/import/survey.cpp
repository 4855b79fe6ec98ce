/*
 * Surveys a folder before import and reports what it holds and how its files could be paired. One
 * scan fills inspect_folder's counts and sorts the files by the top-level subfolder they lie in;
 * the pairing answers are then worked out from that grouping alone. Files lying directly in the
 * chosen folder are counted as loose and take no part in pairing.
 */
#include "kestrabel/core/import/survey.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "kestrabel/core/import/path_text.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/text/mentioned_names.hpp"

namespace kestrabel::core::importing {

namespace fs = std::filesystem;

namespace {

bool ambiguous_kind(records::MediaKind kind) {
  return kind == records::MediaKind::Text || kind == records::MediaKind::Document;
}

// Cuts at the last dot only: "a.tar.gz" gives "a.tar". A name whose only dot comes first, such as
// ".env", is kept whole.
std::string stem_of(const fs::path& path) {
  std::string name = path.filename().native();
  std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

void write_folder_preview(json::Writer& w, const FolderPreview& p) {
  w.begin_object();
  w.member("unambiguous", p.unambiguous);
  w.member("ambiguous", p.ambiguous);
  w.member("images", p.images);
  w.member("examples", p.examples);
  w.member("folders", p.folders);
  w.member("pairable", p.pairable);
  w.member("pair_by_name", p.pair_by_name);
  w.member("pair_by_kind", p.pair_by_kind);
  w.member("loose", p.loose);
  w.member("folder_examples", p.folder_examples);
  w.end_object();
}

Result<FolderPreview> inspect_folder(const fs::path& path) {
  auto scanned = ingest::scan_folder(path, ingest::ScanOptions{2147483648, true, false});
  if (!scanned) return fail(scanned.error().text());
  const auto& records = scanned.value().records;
  FolderPreview preview;
  std::set<std::string> folder_names;
  std::map<std::string, std::vector<const ingest::ScanRecord*>> by_folder;
  for (const auto& r : records) {
    if (ambiguous_kind(r.kind)) {
      ++preview.ambiguous;
      if (preview.examples.size() < 3) preview.examples.push_back(path_text(r.relative_path));
    } else {
      ++preview.unambiguous;
    }
    if (ingest::is_recognisable_picture(r.path)) ++preview.images;
    auto components = std::distance(r.relative_path.begin(), r.relative_path.end());
    if (components < 2) {
      ++preview.loose;
      continue;
    }
    std::string folder = path_text(*r.relative_path.begin());
    folder_names.insert(folder);
    // by_folder holds pointers into the scan's records, so scanned has to stay alive and unchanged
    // until the end of the function.
    by_folder[folder].push_back(&r);
  }
  preview.folders = folder_names.size();
  for (const auto& name : folder_names) {
    if (preview.folder_examples.size() == 3) break;
    preview.folder_examples.push_back(name);
  }
  preview.pairable = std::any_of(by_folder.begin(), by_folder.end(), [](const auto& f) { return f.second.size() >= 2; });

  std::map<std::string, std::size_t> stem_folders;
  for (const auto& [folder, members] : by_folder) {
    // The set counts a stem once per folder, so stem_folders holds the number of folders with it.
    // a/x1.png and b/X1.txt give x1 a count of 2, which makes pair_by_name true; a/x1.png with
    // a/x1.txt gives 1.
    std::set<std::string> stems;
    for (const auto* r : members) {
      if (r->path.filename().empty()) continue;
      stems.insert(ingest::lower_unicode(ingest::decode_utf8_lossy(stem_of(r->path))));
    }
    for (const auto& s : stems) ++stem_folders[s];
  }
  preview.pair_by_name =
      std::any_of(stem_folders.begin(), stem_folders.end(), [](const auto& s) { return s.second >= 2; });

  // Stays true while no folder holds two files of one kind. Folders of a single file pass that
  // test too, which is why pairable is also asked for below.
  bool kinds_apart = true;
  for (const auto& [folder, members] : by_folder) {
    std::map<records::MediaKind, std::size_t> kinds;
    for (const auto* r : members) ++kinds[r->kind];
    if (std::any_of(kinds.begin(), kinds.end(), [](const auto& k) { return k.second >= 2; })) {
      kinds_apart = false;
      break;
    }
  }
  preview.pair_by_kind = kinds_apart && preview.pairable;
  return preview;
}

Result<bool> source_is_folder(const fs::path& path) {
  auto facts = ingest::path_facts(path);
  if (!facts) return fail(facts.error().text);
  return facts.value().kind == ingest::PathKind::FOLDER;
}

}  // namespace kestrabel::core::importing
