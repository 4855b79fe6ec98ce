// Every place that decides by a file's extension agrees with the table of
// file kinds: a row added there is read by a folder import and a proposal,
// routed on a drop, shown by its media type, previewed when camera-raw and
// guarded when it can run programs.

#include "kestrabel/ingest/files/file_kinds.hpp"

#include <map>

#include "import/import_fixture.hpp"
#include "kestrabel/core/import/folder_import.hpp"
#include "kestrabel/core/joining/material.hpp"
#include "kestrabel/core/media/previews.hpp"
#include "kestrabel/core/proposing/proposing.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"

namespace kestrabel::core::testing {
namespace {

using ingest::FileKind;
using ingest::MediaKind;
using ingest::Reader;

class FileKindsTest : public ImportTest {
 protected:
  // The window's copy of the table, by extension.
  std::map<std::string, json::Value> window_table() {
    std::map<std::string, json::Value> rows;
    const json::Value table = ok("file_kinds");
    for (const auto& row : table.as_array()) rows.emplace(row.find("extension")->as_string(), row);
    return rows;
  }
};

TEST_F(FileKindsTest, EveryPlaceAgreesWithTheTable) {
  const auto window = window_table();
  EXPECT_EQ(window.size(), ingest::file_kinds().size());
  std::vector<std::filesystem::path> read;
  const importing::DocumentReader reader = [&](const std::filesystem::path& p) {
    read.push_back(p);
    ingest::DocumentText text;
    text.text = "a few words of text";
    return text;
  };
  for (const FileKind& kind : ingest::file_kinds()) {
    const std::string ext(kind.extension);
    SCOPED_TRACE(ext);
    const std::string name = "file." + ext;
    const auto path = files_.write(name, "a few words of text");
    const bool text = kind.media == MediaKind::Text;
    const bool document = kind.media == MediaKind::Document;

    // A document kind has a reader, and a folder import hands it to it.
    if (document) {
      EXPECT_NE(kind.reader, Reader::NONE);
    }
    ingest::ScanRecord record;
    record.path = path;
    record.kind = ingest::media_kind_for_path(path);
    read.clear();
    auto candidate = importing::read_candidate_documents(record, {}, reader);
    EXPECT_EQ(read.size(), document ? 1u : 0u);
    EXPECT_EQ(candidate.has_value(), document || text || kind.has(ingest::RECORDS));

    // A proposal over a folder reads its documents, and its pictures when
    // asked to recognise them; one over a table alone refuses it.
    const auto folder = files_.root() / ("folder-" + ext);
    files_.write(folder / name, "a few words of text");
    read.clear();
    auto proposal = proposing::interpret_task(nullptr, folder, "d", {}, std::nullopt, true, true, reader);
    ASSERT_TRUE(proposal.ok());
    EXPECT_EQ(read.size(), document || text || kind.reader == Reader::PICTURE ? 1u : 0u);
    if (kind.has(ingest::SPREADSHEET) && !kind.has(ingest::RECORDS)) {
      auto alone = proposing::interpret_task(nullptr, path, "d", {}, std::nullopt, false, false, reader);
      ASSERT_TRUE(alone.ok());
      ASSERT_EQ(alone->unread.size(), 1u);
      EXPECT_EQ(alone->unread[0].why, proposing::SPREADSHEET_REFUSAL);
    }

    // The window routes a drop by the table the core answers it.
    const json::Value& row = window.at(ext);
    if (kind.has(ingest::RECORDS)) {
      EXPECT_EQ(row.find("dropped")->as_string(), "structured");
    } else if (document || text) {
      EXPECT_EQ(row.find("dropped")->as_string(), "document");
    }
    EXPECT_EQ(row.find("camera_raw")->as_bool(), kind.has(ingest::CAMERA_RAW));

    // A joiner's machine guards what can run programs and shows received
    // bytes by the kind's media type.
    EXPECT_EQ(ingest::runs_programs(name), !kind.has(ingest::OPENABLE));
    EXPECT_EQ(row.find("runs_programs")->as_bool(), ingest::runs_programs(name));
    if (!kind.media_type.empty()) {
      EXPECT_EQ(joining::media_type(name, network::Sense::Files), kind.media_type);
      EXPECT_EQ(row.find("media_type")->as_string(), kind.media_type);
    }
    if (kind.has(ingest::WEB_PAGE)) {
      EXPECT_FALSE(joining::material_runs(name, network::Sense::Text));
    }

    // A camera-raw picture is scanned as an image, so its preview is looked for.
    store::Candidate held;
    store::MediaItem item;
    item.path = path.string();
    item.checksum = "sum";
    item.kind = record.kind;
    held.media.push_back(item);
    EXPECT_EQ(media::raw_preview_sources({held}).size(), kind.has(ingest::CAMERA_RAW) ? 1u : 0u);
  }
  EXPECT_EQ(window.at("text").find("dropped")->as_string(), "document");
}

}  // namespace
}  // namespace kestrabel::core::testing
