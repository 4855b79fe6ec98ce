#pragma once

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/ingest/audio/audio_analysis.hpp"
#include "kestrabel/ingest/document_text.hpp"
#include "kestrabel/ingest/files/chunks.hpp"
#include "kestrabel/ingest/folder_scan.hpp"
#include "kestrabel/ingest/ocr/recognition.hpp"
#include "kestrabel/ingest/survey.hpp"

namespace kestrabel::ingest {

// JSON forms of this library's results, for tools and checks.
// DocumentText: {"text", "images": [{"page", "format", "name", "at", "length"}],
//   "regions": [{"confidence", "start", "end", "page", "rect", "size"}],
//   "tables": [{"name", "rows"}], "note"}; picture bytes are not written.
void write_document_text(json::Writer& w, const DocumentText& doc);
// The "regions" array of a DocumentText.
void write_regions(json::Writer& w, const std::vector<RecognisedRegion>& regions);
// RecognisedText: {"text", "regions"}, the regions as above.
void write_recognised_text(json::Writer& w, const RecognisedText& recognised);
// AudioAnalysis: {"peaks", "rms_dbfs", "peak_dbfs"}, every number a 32-bit
// float (one that is not finite as null).
void write_audio_analysis(json::Writer& w, const AudioAnalysis& analysis);
// ScanOutcome: {"records": [{"path", "relative_path", "title", "size", "modified",
//   "kind", "fingerprint", "checksum", "width", "height", "media": {"duration",
//   "sample_rate", "channels", "bpm", "title", "artist", "album", "key"}}],
//   "skipped": [{"path", "reason"}], "hidden"}.
void write_scan_outcome(json::Writer& w, const ScanOutcome& outcome);
// Chunked: {"whole", "size", "pieces": [{"hash", "length"}]}.
void write_chunked(json::Writer& w, const Chunked& chunked);
// Manifest: {"machine": {"name", "id"}, "root", "entries": [{"path", "size", "kind", "hash"}]}.
void write_manifest(json::Writer& w, const Manifest& manifest);

}  // namespace kestrabel::ingest
