/*
 * Answers the import commands: the handlers take their arguments out of Args, call the function
 * that does the work and give the result back as JSON. import_rows ties the command names to the
 * handlers. import_env gathers from AppStates the document reader, the recogniser and the picture
 * folder, which the two importing handlers pass on to their work.
 */
#include "kestrabel/core/import/commands.hpp"

#include "handler_kit.hpp"
#include "kestrabel/core/import/list_files.hpp"
#include "kestrabel/core/import/record_import.hpp"
#include "kestrabel/core/import/structured.hpp"
#include "kestrabel/core/import/survey.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"

namespace kestrabel::core::importing {

namespace {

using kit::written;

// The arguments are all read before ingest_folder_work starts, so a missing or malformed one stops
// the command before anything is imported. The view is built after the work, so it reflects the
// decision as the import left it.
Answer ingest_folder(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string path, a.text("path"));
  KESTRABEL_TRY(ImportAs plan, a.required_with<ImportAs>("plan", read_import_as));
  KESTRABEL_TRY(bool ocr, a.boolean("ocrImages"));
  KESTRABEL_TRY(IngestReport report, ingest_folder_work(*ws, decision, path, plan, ocr, import_env(s)));
  KESTRABEL_TRY(std::string view, kit::view_json(s, *ws, decision));
  return written([&](json::Writer& w) {
    w.begin_object();
    w.key("report");
    write_ingest_report(w, report);
    w.key("view");
    // The view is already JSON text; writing it as a string would quote and escape it.
    w.raw(view);
    w.end_object();
  });
}

Answer inspect_folder_command(AppStates&, const Args& a) {
  KESTRABEL_TRY(std::string path, a.text("path"));
  KESTRABEL_TRY(FolderPreview preview, inspect_folder(path));
  return written([&](json::Writer& w) { write_folder_preview(w, preview); });
}

Answer source_is_folder_command(AppStates&, const Args& a) {
  KESTRABEL_TRY(std::string path, a.text("path"));
  KESTRABEL_TRY(bool folder, source_is_folder(path));
  // The bare words true and false are complete JSON values, so no writer is needed.
  return Answer::value(folder ? "true" : "false");
}

// FOLDER leaves the switch and shares the last return, which also gives the function a result
// after a switch with no default.
std::string_view dropped_name(ingest::Dropped dropped) {
  switch (dropped) {
    case ingest::Dropped::STRUCTURED: return "structured";
    case ingest::Dropped::DOCUMENT: return "document";
    case ingest::Dropped::FOLDER: break;
  }
  return "folder";
}

// The table of file kinds, one object per extension, for the window.
Answer file_kinds_command(AppStates&, const Args&) {
  return written([](json::Writer& w) {
    w.begin_array();
    for (const ingest::FileKind& kind : ingest::file_kinds()) {
      w.begin_object();
      w.member("extension", kind.extension);
      w.member("kind", kind.media);
      w.member("camera_raw", kind.has(ingest::CAMERA_RAW));
      // Derived from the absence of OPENABLE: a kind without that flag is reported as one that
      // runs programs.
      w.member("runs_programs", !kind.has(ingest::OPENABLE));
      w.key("media_type");
      if (kind.media_type.empty()) {
        // An empty media type goes out as null, so the receiver need not treat an empty string as
        // a special case.
        w.null();
      } else {
        w.string(kind.media_type);
      }
      w.member("dropped", dropped_name(ingest::dropped_as(&kind)));
      w.end_object();
    }
    w.end_array();
  });
}

Answer inspect_structured_file(AppStates&, const Args& a) {
  KESTRABEL_TRY(std::string path, a.text("path"));
  KESTRABEL_TRY(StructuredRecords records, read_structured_file(path));
  return written([&](json::Writer& w) {
    w.begin_object();
    w.member("fields", records.fields);
    // Just the number of records is sent, although read_structured_file has returned the records
    // themselves.
    w.member("records", static_cast<std::uint64_t>(records.records.size()));
    w.end_object();
  });
}

Answer import_structured_file(AppStates& s, const Args& a) {
  KESTRABEL_TRY(WorkspaceState * ws, take_workspace(s, a));
  KESTRABEL_TRY(std::string decision, a.text("decision"));
  KESTRABEL_TRY(std::string path, a.text("path"));
  KESTRABEL_TRY(std::string name_field, a.text("nameField"));
  KESTRABEL_TRY(bool related, a.boolean("relatedFiles"));
  KESTRABEL_TRY(bool ocr, a.boolean("ocrImages"));
  KESTRABEL_TRY(auto unread, import_structured_work(*ws, decision, path, name_field, related, ocr, import_env(s)));
  KESTRABEL_TRY(std::string view, kit::view_json(s, *ws, decision));
  return written([&](json::Writer& w) {
    w.begin_object();
    w.key("view");
    w.raw(view);
    w.key("recognition");
    write_unread_pictures(w, unread);
    w.end_object();
  });
}

Answer read_list_file_command(AppStates&, const Args& a) {
  KESTRABEL_TRY(std::string path, a.text("path"));
  KESTRABEL_TRY(std::string text, read_list_file(path));
  return written([&](json::Writer& w) { w.string(text); });
}

}  // namespace

// A reader registered in DocumentReading replaces ingest::read_document. The recogniser is looked
// at only along with such a reader, so one registered without `read` has no effect.
ImportEnv import_env(AppStates& states) {
  ImportEnv env;
  if (auto* reading = states.state<DocumentReading>(); reading != nullptr && reading->read) {
    env.read_document = reading->read;
    if (reading->recogniser) env.recogniser = reading->recogniser;
  } else {
    env.read_document = [](const std::filesystem::path& p) { return ingest::read_document(p); };
  }
  // With no data folder, or an empty path, pictures is not assigned; "pictures" is never joined to
  // an empty path, which would make it relative to the working directory.
  if (auto* data = states.state<ApplicationDataFolder>(); data != nullptr && !data->path.empty()) {
    env.pictures = data->path / "pictures";
  }
  return env;
}

// These strings are the names the commands are registered under, so a renamed one must change
// wherever the command is called.
std::vector<CommandRow> import_rows() {
  return {
      kit::row("ingest_folder", ingest_folder),
      kit::row("inspect_folder", inspect_folder_command),
      kit::row("source_is_folder", source_is_folder_command),
      kit::row("file_kinds", file_kinds_command),
      kit::row("inspect_structured_file", inspect_structured_file),
      kit::row("import_structured_file", import_structured_file),
      kit::row("read_list_file", read_list_file_command),
  };
}

}  // namespace kestrabel::core::importing
