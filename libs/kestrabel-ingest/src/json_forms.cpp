/*
 * Writes the results of ingest as JSON: document text, scan outcomes, recognised text, audio
 * levels, chunk lists and manifests. Each public function emits one complete value, so a caller
 * may put it after a key or inside an array, as write_document_text does with write_regions.
 * Optional values pass through optional_member, which keeps the key and writes null when there is
 * nothing. Nothing is returned or checked here, so each begin call needs its matching end on the
 * same writer.
 */
#include "kestrabel/ingest/json_forms.hpp"

#include <span>

#include "kestrabel/records/imported.hpp"

namespace kestrabel::ingest {

namespace {

// The key goes out before the value is looked at, so write must emit exactly one value, be it a
// number, a string or a whole object. A record without a height still carries "height" with null,
// and readers can count on the key being there.
template <class T, class F>
void optional_member(json::Writer& w, std::string_view key, const std::optional<T>& v, F write) {
  w.key(key);
  if (v) {
    write(*v);
  } else {
    w.null();
  }
}

// An empty span still gives an array, with no numbers in it, not null.
void write_floats(json::Writer& w, std::span<const float> values) {
  w.begin_array();
  for (float f : values) w.float32(f);
  w.end_array();
}

// Only an absent string becomes null; one that is present but empty is written as a string.
void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  optional_member(w, key, v, [&](const std::string& s) { w.string(s); });
}

// A count of 0 is written as 0, which keeps it apart from an unknown count, written as null.
void optional_count(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& v) {
  optional_member(w, key, v, [&](std::uint64_t n) { w.unsigned_integer(n); });
}

}  // namespace

void write_document_text(json::Writer& w, const DocumentText& doc) {
  w.begin_object();
  w.key("text");
  w.string(doc.text);
  w.key("images");
  w.begin_array();
  for (const auto& image : doc.images) {
    w.begin_object();
    optional_count(w, "page", image.page);
    w.key("format");
    w.string(image.format);
    optional_text(w, "name", image.name);
    w.key("at");
    w.unsigned_integer(image.at);
    w.key("length");
    // Only the number of bytes is written; the image data itself stays out of the JSON.
    w.unsigned_integer(image.bytes.size());
    w.end_object();
  }
  w.end_array();
  w.key("regions");
  write_regions(w, doc.regions);
  w.key("tables");
  w.begin_array();
  for (const auto& t : doc.tables) {
    w.begin_object();
    w.key("name");
    w.string(t.name);
    w.key("rows");
    w.begin_array();
    // Each row is an array of its own length. Short rows are not padded, so a reader must not
    // assume a rectangular table.
    for (const auto& row : t.rows) {
      w.begin_array();
      for (const auto& cell : row) w.string(cell);
      w.end_array();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  optional_text(w, "note", doc.note);
  w.end_object();
}

void write_scan_outcome(json::Writer& w, const ScanOutcome& outcome) {
  w.begin_object();
  w.key("records");
  w.begin_array();
  for (const auto& r : outcome.records) {
    w.begin_object();
    w.key("path");
    w.string(r.path.string());
    w.key("relative_path");
    w.string(r.relative_path.string());
    w.key("title");
    w.string(r.title);
    w.key("size");
    w.unsigned_integer(r.size);
    optional_count(w, "modified", r.modified);
    w.member("kind", r.kind);
    w.key("fingerprint");
    w.string(r.fingerprint);
    optional_text(w, "checksum", r.checksum);
    optional_member(w, "width", r.width, [&](std::uint32_t n) { w.unsigned_integer(n); });
    optional_member(w, "height", r.height, [&](std::uint32_t n) { w.unsigned_integer(n); });
    // Null can occur at two levels: the whole of "media" when the record has no media facts, or a
    // single fact inside it, such as "bpm", when the others are known.
    optional_member(w, "media", r.media, [&](const MediaFacts& m) {
      w.begin_object();
      optional_member(w, "duration", m.duration, [&](double d) { w.float64(d); });
      optional_member(w, "sample_rate", m.sample_rate, [&](std::uint32_t n) { w.unsigned_integer(n); });
      optional_member(w, "channels", m.channels, [&](std::uint32_t n) { w.unsigned_integer(n); });
      optional_member(w, "bpm", m.bpm, [&](double d) { w.float64(d); });
      optional_text(w, "title", m.title);
      optional_text(w, "artist", m.artist);
      optional_text(w, "album", m.album);
      optional_text(w, "key", m.key);
      w.end_object();
    });
    w.end_object();
  }
  w.end_array();
  // Skipped files are listed beside the records with a reason, while hidden ones appear only as a
  // number.
  w.key("skipped");
  w.begin_array();
  for (const auto& s : outcome.skipped) {
    w.begin_object();
    w.key("path");
    w.string(s.path.string());
    w.key("reason");
    w.string(s.reason);
    w.end_object();
  }
  w.end_array();
  w.key("hidden");
  w.unsigned_integer(outcome.hidden);
  w.end_object();
}

// Shared by write_document_text and write_recognised_text, so a change of form here changes both
// outputs.
void write_regions(json::Writer& w, const std::vector<RecognisedRegion>& regions) {
  w.begin_array();
  for (const auto& r : regions) {
    w.begin_object();
    optional_member(w, "confidence", r.confidence, [&](float f) { w.float32(f); });
    w.key("start");
    w.unsigned_integer(r.start);
    w.key("end");
    w.unsigned_integer(r.end);
    w.key("page");
    w.unsigned_integer(r.page);
    // The array type fixes the length: "rect" is null or exactly four numbers, and "size" below is
    // null or exactly two.
    optional_member(w, "rect", r.rect, [&](const std::array<float, 4>& a) { write_floats(w, a); });
    optional_member(w, "size", r.size, [&](const std::array<float, 2>& a) { write_floats(w, a); });
    w.end_object();
  }
  w.end_array();
}

void write_recognised_text(json::Writer& w, const RecognisedText& recognised) {
  w.begin_object();
  w.key("text");
  w.string(recognised.text);
  w.key("regions");
  write_regions(w, recognised.regions);
  w.end_object();
}

void write_audio_analysis(json::Writer& w, const AudioAnalysis& analysis) {
  w.begin_object();
  w.key("peaks");
  write_floats(w, analysis.peaks);
  w.key("rms_dbfs");
  w.float32(analysis.rms_dbfs);
  w.key("peak_dbfs");
  w.float32(analysis.peak_dbfs);
  w.end_object();
}

// Pieces are written in the order they are held, each with its hash and length but no offset.
void write_chunked(json::Writer& w, const Chunked& chunked) {
  w.begin_object();
  w.key("whole");
  w.string(chunked.whole);
  w.key("size");
  w.unsigned_integer(chunked.size);
  w.key("pieces");
  w.begin_array();
  for (const auto& p : chunked.pieces) {
    w.begin_object();
    w.key("hash");
    w.string(p.hash);
    w.key("length");
    w.unsigned_integer(p.length);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void write_manifest(json::Writer& w, const Manifest& manifest) {
  w.begin_object();
  w.key("machine");
  w.begin_object();
  w.key("name");
  w.string(manifest.machine.name);
  w.key("id");
  w.string(manifest.machine.id);
  // The machine object is closed here, so that "root" and "entries" belong to the manifest and not
  // to the machine.
  w.end_object();
  w.key("root");
  w.string(manifest.root);
  w.key("entries");
  w.begin_array();
  for (const auto& e : manifest.entries) {
    w.begin_object();
    w.key("path");
    w.string(e.path);
    w.key("size");
    w.unsigned_integer(e.size);
    w.member("kind", e.kind);
    // An entry without a hash is still listed, with null in its place.
    optional_text(w, "hash", e.hash);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

}  // namespace kestrabel::ingest
