/*
 * Loads PDF files through qpdf after measuring, against a byte cap, what their cross-reference and
 * object streams unpack to, and helps callers unpack single streams, number pages and search raw
 * bytes. load_capped sets the order: map the file, follow the cross-reference links on the raw
 * bytes, let qpdf read the file, then measure the object streams before handing the document out.
 * The first step has to precede qpdf, which decodes cross-reference streams whole while it reads.
 * Measuring goes through CappedSink where qpdf applies the filters and through inflate_count where
 * the data is taken as zlib; both give up once the cap is passed. The loading and unpacking
 * functions catch exceptions and return an outcome with a message instead.
 */
#include "pdf/pdf_objects.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFXRefEntry.hh>

namespace kestrabel::ingest::pdf {

namespace {

// The ceiling for offset and count additions, which are compared with it first so that they cannot
// wrap round to a small number.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::shared_ptr<QPDFLogger> discarding_logger() {
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  return logger;
}

// qpdf's default logger is shared by everything that is not given its own;
// it is silenced once so that no path of the library reaches stderr.
void silence_default_logger() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto logger = QPDFLogger::defaultLogger();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
  });
}

// The message of qpdf's last warning, which is where a failed unpack leaves
// its reason.
std::string last_warning(QPDF& document) {
  // getWarnings also clears qpdf's list, so a second call for the same failure would find nothing
  // and give the fallback sentence.
  auto warnings = document.getWarnings();
  if (warnings.empty()) return "the stream's data could not be unpacked";
  const auto& detail = warnings.back().getMessageDetail();
  return detail.empty() ? std::string(warnings.back().what()) : detail;
}

bool is_pdf_space(std::uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool is_delimiter_or_space(std::uint8_t c) {
  // strchr also matches the terminating NUL of its string, which changes nothing here because NUL
  // already counts as a space.
  return is_pdf_space(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The unsigned integer written after `key` in a dictionary's text, if any.
std::optional<std::uint64_t> integer_after(std::string_view text, std::string_view key) {
  // Each match must end at a delimiter, a space or the end of the text, so "/Length1 50" is passed
  // over when the key is "/Length". A key with no digits after it does not end the search either;
  // the next occurrence is tried.
  std::size_t at = 0;
  while ((at = text.find(key, at)) != std::string_view::npos) {
    std::size_t p = at + key.size();
    at = p;
    if (p < text.size() && !is_delimiter_or_space(static_cast<std::uint8_t>(text[p]))) continue;
    while (p < text.size() && is_pdf_space(static_cast<std::uint8_t>(text[p]))) ++p;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    // Nineteen digits at most: the largest such number, 10^19 - 1, still fits in 64 bits, so the
    // sum cannot overflow. Digits beyond the nineteenth are ignored.
    while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 19) {
      value = value * 10 + static_cast<std::uint64_t>(text[p] - '0');
      ++p;
      ++digits;
    }
    if (digits > 0) return value;
  }
  return std::nullopt;
}

// Unpacks a stream body the way qpdf would when it loads it: through the
// filters its dictionary names, or, when the dictionary cannot be parsed,
// as zlib data. True when it goes beyond the cap.
bool body_over_cap(std::span<const std::uint8_t> body, std::optional<QPDFObjectHandle> dict,
                   std::uint64_t cap) {
  // The body is wrapped in a stream of a throwaway document so that qpdf's own filter code does
  // the decoding. Only the filters and their parameters are copied from the dictionary.
  if (dict && dict->isDictionary()) {
    try {
      QPDF scratch;
      scratch.setLogger(discarding_logger());
      scratch.setSuppressWarnings(true);
      scratch.emptyPDF();
      // The Buffer wraps the mapped bytes without owning or writing them.
      auto data = std::make_shared<Buffer>(const_cast<unsigned char*>(body.data()), body.size());
      auto stream = scratch.newStream(data);
      auto stream_dict = QPDFObjectHandle::newDictionary();
      for (const char* key : {"/Filter", "/DecodeParms"}) {
        if (dict->hasKey(key)) stream_dict.replaceKey(key, dict->getKey(key));
      }
      // The length is that of the extent being measured, not the one the file states, since the
      // caller may try several extents for one stream.
      stream_dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(body.size())));
      stream.replaceDict(stream_dict);
      CappedSink sink(cap, false);
      try {
        // Passing the cap surfaces as an exception or a failed call. Neither is examined, because
        // the sink remembers by itself whether the cap was passed; damaged data that stayed under
        // it counts as within the cap.
        stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true);
      } catch (...) {
      }
      return sink.over();
    } catch (...) {
      // Fall through to zlib.
    }
  }
  // The zlib header has to be the first thing inflate sees, so white space left before the data is
  // stepped over.
  std::size_t skip = 0;
  while (skip < body.size() && is_pdf_space(body[skip])) ++skip;
  return inflate_count(body.subspan(skip), cap).outcome == InflateOutcome::OVER_CAP;
}

// The view points into the bytes that were searched and is valid only as long as they are. It
// stays empty when no stream was found at the offset.
struct StreamAt {
  bool over = false;
  std::string_view dict_text;  // from the object header to "stream"
};

// Measures the stream object written at `offset`: its body runs from the
// end of line after "stream" for /Length bytes and, when that differs, to
// the next "endstream"; both extents are measured.
StreamAt measure_stream_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::uint64_t cap) {
  StreamAt result;
  if (offset >= bytes.size()) return result;
  std::size_t keyword = find_bytes(bytes, offset, "stream");
  if (keyword == std::string_view::npos) return result;
  // An "endobj" before the keyword means the object at this offset ended without a stream, and the
  // "stream" found belongs to a later one. For "7 0 obj 42 endobj 8 0 obj << >> stream", measuring
  // at object 7 returns an empty result.
  std::size_t end_object = find_bytes(bytes.first(keyword), offset, "endobj");
  if (end_object != std::string_view::npos) return result;
  result.dict_text = as_text(bytes.subspan(offset, keyword - offset));

  // Six is the length of "stream". The line end after it may be CR LF, LF alone or CR alone, and
  // is not part of the body.
  std::size_t start = keyword + 6;
  if (start < bytes.size() && bytes[start] == '\r') ++start;
  if (start < bytes.size() && bytes[start] == '\n') ++start;

  std::optional<QPDFObjectHandle> dict;
  std::size_t open = result.dict_text.find("<<");
  // A dictionary text of more than 1,048,576 bytes is not parsed; dict then stays empty and the
  // body is measured as zlib data.
  constexpr std::size_t kLongestDictionary = 1 << 20;
  if (open != std::string_view::npos && result.dict_text.size() - open <= kLongestDictionary) {
    try {
      QPDF context;
      context.setLogger(discarding_logger());
      context.setSuppressWarnings(true);
      context.emptyPDF();
      auto parsed = QPDFObjectHandle::parse(&context, std::string(result.dict_text.substr(open)));
      if (parsed.isDictionary()) {
        // Only direct filters and parameters are used; the text is parsed
        // again without a context, which refuses any reference in them.
        auto wanted = QPDFObjectHandle::newDictionary();
        for (const char* key : {"/Filter", "/DecodeParms"}) {
          if (parsed.hasKey(key)) wanted.replaceKey(key, parsed.getKey(key));
        }
        // Parsing the unparsed text again also detaches the result from `context`, which is
        // destroyed at the end of this block, so that it can be placed in another document later.
        // If this throws, dict stays empty.
        dict = QPDFObjectHandle::parse(wanted.unparse());
      }
    } catch (...) {
    }
  }

  // Without an "endstream" the body is taken to run to the end of the file.
  std::size_t to_endstream = find_bytes(bytes, start, "endstream");
  if (to_endstream == std::string_view::npos) to_endstream = bytes.size();
  std::vector<std::size_t> ends{to_endstream};
  if (auto length = integer_after(result.dict_text, "/Length")) {
    // Comparing with the bytes that remain keeps start + *length from overflowing. With start 100,
    // "/Length 300" and "endstream" at 401, the extents measured are 100 to 401 and 100 to 400. A
    // length given as a reference, such as "12 0 R", is read as 12 and merely adds one more
    // extent.
    if (*length <= bytes.size() - start && start + *length != to_endstream) {
      ends.push_back(start + static_cast<std::size_t>(*length));
    }
  }
  for (std::size_t end : ends) {
    if (end < start) continue;
    if (body_over_cap(bytes.subspan(start, end - start), dict, cap)) {
      result.over = true;
      return result;
    }
  }
  return result;
}

// Follows startxref and the /Prev and /XRefStm links on the raw bytes and
// measures every cross-reference stream met, before qpdf decodes them whole.
bool cross_references_over_cap(std::span<const std::uint8_t> bytes, std::uint64_t cap,
                               std::size_t header) {
  constexpr std::size_t kTail = 4096;
  // Bounds the number of distinct offsets followed, so a long chain of links cannot keep the loop
  // going.
  constexpr std::size_t kMostSections = 4096;
  std::deque<std::uint64_t> pending;
  std::size_t tail = bytes.size() > kTail ? bytes.size() - kTail : 0;
  // Every "startxref" in the last 4096 bytes is a starting point, not only the final one.
  for (std::size_t at = find_bytes(bytes, tail, "startxref"); at != std::string_view::npos;
       at = find_bytes(bytes, at + 1, "startxref")) {
    auto window = as_text(bytes.subspan(at, std::min<std::size_t>(64, bytes.size() - at)));
    if (auto offset = integer_after(window, "startxref")) pending.push_back(*offset);
  }
  std::set<std::uint64_t> seen;
  while (!pending.empty() && seen.size() < kMostSections) {
    std::uint64_t offset = pending.front();
    pending.pop_front();
    // An offset already seen is dropped, which ends chains whose /Prev leads back to an earlier
    // section.
    if (!seen.insert(offset).second) continue;
    // Offsets may count from the start of the file or from the "%PDF-" header, so both places are
    // tried. With the header at 10, offset 500 is looked up at 500 and at 510; with the header at
    // 0 the set holds a single place.
    std::set<std::uint64_t> places{offset};
    if (offset <= kU64Max - header) places.insert(offset + header);
    for (std::uint64_t place : places) {
      if (place >= bytes.size()) continue;
      std::size_t p = static_cast<std::size_t>(place);
      while (p < bytes.size() && is_pdf_space(bytes[p])) ++p;
      std::string_view dict_text;
      // A classic table unpacks nothing, so only its trailer is read for further links. The text
      // is cut at "startxref" to keep the keys of a later section out.
      if (as_text(bytes.subspan(p)).starts_with("xref")) {
        std::size_t trailer = find_bytes(bytes, p, "trailer");
        if (trailer == std::string_view::npos) continue;
        dict_text = as_text(bytes.subspan(trailer, std::min<std::size_t>(65536, bytes.size() - trailer)));
        std::size_t next = dict_text.find("startxref");
        if (next != std::string_view::npos) dict_text = dict_text.substr(0, next);
      } else {
        // Anything but a table is measured as a stream object, and the text of its dictionary then
        // supplies the links.
        auto stream = measure_stream_at(bytes, p, cap);
        if (stream.over) return true;
        dict_text = stream.dict_text;
      }
      for (std::string_view key : {"/Prev", "/XRefStm"}) {
        if (auto next = integer_after(dict_text, key)) pending.push_back(*next);
      }
    }
  }
  return false;
}

// Measures every object stream the cross-reference table names: first on
// the raw bytes, so that nothing is decoded whole before it is measured,
// then through qpdf, which sees their real filters and decryption.
bool object_streams_over_cap(QPDF& document, std::span<const std::uint8_t> bytes, std::uint64_t cap,
                             std::size_t header) {
  auto table = document.getXRefTable();
  std::set<int> containers;
  for (const auto& [object, entry] : table) {
    // Type 2 entries are objects stored inside an object stream, and name that stream; type 1
    // entries are objects written directly at an offset. The containers are therefore collected
    // first and looked up among the type 1 entries next.
    if (entry.getType() == 2) containers.insert(entry.getObjStreamNumber());
  }
  std::vector<QPDFObjGen> loaded;
  for (const auto& [object, entry] : table) {
    if (entry.getType() != 1 || !containers.contains(object.getObj())) continue;
    loaded.push_back(object);
    auto offset = static_cast<std::uint64_t>(std::max<qpdf_offset_t>(entry.getOffset(), 0));
    std::set<std::uint64_t> places{offset};
    if (offset <= kU64Max - header) places.insert(offset + header);
    for (std::uint64_t place : places) {
      if (place < bytes.size() && measure_stream_at(bytes, static_cast<std::size_t>(place), cap).over) {
        return true;
      }
    }
  }
  // Reached only when no container went over on the raw bytes. An encrypted stream, for instance,
  // means nothing to the raw pass and can be measured only here, after qpdf has decrypted it.
  for (const auto& object : loaded) {
    auto stream = document.getObject(object);
    if (stream.isStream() && unpack_stream(stream, cap, false).outcome == UnpackOutcome::OVER_CAP) {
      return true;
    }
  }
  return false;
}

}  // namespace

// There is no next pipeline: the sink is the end of the chain and either counts the bytes or also
// keeps them.
CappedSink::CappedSink(std::uint64_t cap, bool keep) : Pipeline("capped sink", nullptr), cap_(cap), keep_(keep) {}

// Throwing is what stops the decoder in front of the sink, so callers have to catch around
// pipeStreamData and then ask over().
void CappedSink::write(unsigned char const* data, size_t len) {
  if (over_) throw OverCap();
  // The room left is computed without going below zero. With a cap of 100 and 90 bytes counted, 10
  // more are accepted and 11 are refused; the refused piece is counted, giving 101, but not
  // stored.
  if (len > cap_ - std::min(count_, cap_)) {
    over_ = true;
    count_ = count_ > kU64Max - len ? kU64Max : count_ + len;
    throw OverCap();
  }
  count_ += len;
  if (keep_) bytes_.insert(bytes_.end(), data, data + len);
}

// To be called only from inside a catch block, since a bare throw with no exception in flight ends
// the process. The qpdf types come before std::exception, their base, or their shorter detail
// texts would never be reached.
std::string describe_current_exception() {
  try {
    throw;
  } catch (const QPDFExc& e) {
    return e.getMessageDetail().empty() ? std::string(e.what()) : e.getMessageDetail();
  } catch (const QPDFSystemError& e) {
    return e.getDescription().empty() ? std::string(e.what()) : e.getDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

// Suppressing warnings only stops them from being printed. qpdf still collects them, and
// last_warning depends on that for its error texts.
std::unique_ptr<QPDF> quiet_document() {
  silence_default_logger();
  auto document = std::make_unique<QPDF>();
  document->setLogger(discarding_logger());
  document->setSuppressWarnings(true);
  return document;
}

// An empty list means the stream has no filter, while no value means the entry cannot be
// understood: neither a name nor an array, an array holding something else than names, or a read
// that threw.
std::optional<std::vector<std::string>> filter_names(QPDFObjectHandle stream) {
  try {
    auto filter = stream.getDict().getKey("/Filter");
    if (filter.isNull()) return std::vector<std::string>{};
    if (filter.isName()) return std::vector<std::string>{filter.getName()};
    if (!filter.isArray()) return std::nullopt;
    std::vector<std::string> names;
    for (auto& item : filter.getArrayAsVector()) {
      if (!item.isName()) return std::nullopt;
      names.push_back(item.getName());
    }
    return names;
  } catch (...) {
    return std::nullopt;
  }
}

Unpacked unpack_stream(QPDFObjectHandle stream, std::uint64_t cap, bool keep) {
  Unpacked result;
  CappedSink sink(cap, keep);
  bool filtered = false;
  bool ok = false;
  std::string error;
  QPDF* owner = nullptr;
  try {
    owner = stream.getOwningQPDF();
    // Clears warnings left from earlier work on the document, so that last_warning can only report
    // on this unpack.
    if (owner != nullptr) owner->getWarnings();
    ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, false, false);
  } catch (...) {
    error = describe_current_exception();
  }
  result.size = sink.count();
  // Tested before ok, because a sink that stopped the decoder also leaves ok false, and the cap
  // would then be reported as a plain failure.
  if (sink.over()) {
    result.outcome = UnpackOutcome::OVER_CAP;
    return result;
  }
  if (!ok) {
    result.outcome = UnpackOutcome::FAILED;
    if (error.empty() && owner != nullptr) error = last_warning(*owner);
    result.error = error.empty() ? "the stream's data could not be unpacked" : error;
    return result;
  }
  result.outcome = UnpackOutcome::OK;
  // When false, qpdf applied no filter and the bytes are the stored ones, although the outcome is
  // OK.
  result.filtered = filtered;
  result.bytes = sink.take_bytes();
  return result;
}

// Rebuilds the stream in a scratch document with its filter list shortened by one. From
// [/ASCII85Decode /DCTDecode] only /ASCII85Decode is applied, and the result is the still
// compressed JPEG data. Fewer than two filters is an error, as nothing would be left to apply.
Unpacked unpack_all_but_last_filter(QPDFObjectHandle stream, std::uint64_t cap) {
  Unpacked result;
  try {
    auto names = filter_names(stream);
    if (!names || names->size() < 2) {
      result.error = "the stream's filters cannot be read";
      return result;
    }
    auto stored = stream.getRawStreamData();
    auto dict = stream.getDict();
    auto filters = dict.getKey("/Filter").getArrayAsVector();
    filters.pop_back();
    auto inner = QPDFObjectHandle::newDictionary();
    inner.replaceKey("/Filter", QPDFObjectHandle::newArray(filters));
    auto parms = dict.getKey("/DecodeParms");
    if (parms.isArray()) {
      auto items = parms.getArrayAsVector();
      // Parameters pair with filters by position, so the last one goes only when there was one for
      // each filter.
      if (items.size() == names->size()) items.pop_back();
      inner.replaceKey("/DecodeParms", QPDFObjectHandle::newArray(items));
    }
    auto scratch = quiet_document();
    scratch->emptyPDF();
    auto copy = scratch->newStream(stored);
    inner.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(stored->getSize())));
    copy.replaceDict(inner);
    CappedSink sink(cap, true);
    bool filtered = false;
    bool ok = false;
    std::string error;
    try {
      ok = copy.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, false, false);
    } catch (...) {
      error = describe_current_exception();
    }
    if (sink.over()) {
      result.outcome = UnpackOutcome::OVER_CAP;
      result.size = sink.count();
      return result;
    }
    // Output that was not filtered is just the stored bytes passed through, so it counts as a
    // failure even when ok is true.
    if (!ok || !filtered) {
      if (error.empty()) error = filtered ? last_warning(*scratch) : "the filters before DCTDecode cannot be unpacked";
      result.error = error;
      return result;
    }
    result.outcome = UnpackOutcome::OK;
    result.size = sink.count();
    result.filtered = true;
    result.bytes = sink.take_bytes();
  } catch (...) {
    result.outcome = UnpackOutcome::FAILED;
    result.error = describe_current_exception();
  }
  return result;
}

// The header is looked for in the first 1024 bytes only. Ten bytes of other data before "%PDF-"
// give 10; no header gives 0, which leaves offsets unchanged.
std::size_t header_offset(std::span<const std::uint8_t> bytes) {
  std::size_t at = find_bytes(bytes.first(std::min<std::size_t>(bytes.size(), 1024)), 0, "%PDF-");
  return at == std::string_view::npos ? 0 : at;
}

Result<std::unique_ptr<QPDF>, LoadError> load_capped(const std::filesystem::path& path, std::uint64_t cap) {
  // The map has to outlive both checks, which hold views into it. A file that cannot be mapped
  // skips the raw cross-reference check and goes straight to qpdf.
  MappedFile map(path);
  std::size_t header = map.mapped() ? header_offset(map.bytes()) : 0;
  try {
    if (map.mapped() && cross_references_over_cap(map.bytes(), cap, header)) {
      return fail(LoadError{LoadFailure::OVER_CAP, "a cross-reference stream unpacks beyond the cap"});
    }
    auto document = quiet_document();
    document->processFile(path.c_str(), "");
    if (object_streams_over_cap(*document, map.bytes(), cap, header)) {
      return fail(LoadError{LoadFailure::OVER_CAP, "an object stream unpacks beyond the cap"});
    }
    return document;
  } catch (...) {
    return fail(LoadError{LoadFailure::OTHER, describe_current_exception()});
  }
}

// Measures nothing beforehand, so any limit on what the file unpacks to is up to the caller.
Result<std::unique_ptr<QPDF>> load_uncapped(const std::filesystem::path& path) {
  try {
    auto document = quiet_document();
    document->processFile(path.c_str(), "");
    return document;
  } catch (...) {
    return fail(describe_current_exception());
  }
}

std::vector<PageTreeLeaf> page_tree_leaves(QPDF& document) {
  std::vector<PageTreeLeaf> leaves;
  try {
    auto root = document.getRoot().getKey("/Pages");
    if (!root.isDictionary()) return {};
    // Indirect nodes already entered. One met again is listed as an unusable leaf instead of being
    // descended into, so a tree that loops back on itself still ends.
    std::set<QPDFObjGen> nodes;
    if (root.isIndirect()) nodes.insert(root.getObjGen());
    // Each node with the index of its next kid; depth-first, in tree order.
    std::vector<std::pair<QPDFObjectHandle, int>> path{{root, 0}};
    while (!path.empty()) {
      // These are references into the vector. They are invalid once emplace_back below has grown
      // it, so neither may be used after that call.
      auto& [node, next] = path.back();
      auto kids = node.getKey("/Kids");
      if (!kids.isArray() || next >= kids.getArrayNItems()) {
        path.pop_back();
        continue;
      }
      // The index moves on before the kid is entered, so the walk resumes at the next sibling when
      // it comes back to this node.
      auto kid = kids.getArrayItem(next++);
      // A kid written directly in the array has no object number and is recorded with number 0,
      // which page_places leaves out of its lookup.
      const QPDFObjGen object = kid.isIndirect() ? kid.getObjGen() : QPDFObjGen();
      if (!kid.isDictionary()) {
        leaves.push_back({object, false});
      } else if (!kid.getKey("/Type").isNameAndEquals("/Page") && kid.hasKey("/Kids")) {
        if (kid.isIndirect() && !nodes.insert(object).second) {
          leaves.push_back({object, false});
        } else {
          path.emplace_back(kid, 0);
        }
      } else {
        leaves.push_back({object, true});
      }
    }
  } catch (...) {
    // A partial list would give later pages wrong numbers, so an error part way returns no leaves
    // at all.
    return {};
  }
  return leaves;
}

// Gives each page its 1-based position among the leaves, unusable ones included. With leaves A, an
// unusable B, and C, the pages A and C get 1 and 3. The places strictly increase, so an object
// listed twice in the tree gets two different places.
std::vector<std::uint32_t> page_places(const std::vector<PageTreeLeaf>& leaves,
                                       const std::vector<QPDFObjGen>& pages) {
  std::map<QPDFObjGen, std::vector<std::size_t>> at;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (leaves[i].object.getObj() != 0) at[leaves[i].object].push_back(i);
  }
  std::vector<std::uint32_t> places;
  places.reserve(pages.size());
  std::size_t from = 0;  // the first leaf the next page may take
  for (const auto& page : pages) {
    std::optional<std::size_t> leaf;
    if (auto found = at.find(page); found != at.end()) {
      // The first occurrence at or after `from`; earlier ones belong to pages already placed.
      auto it = std::lower_bound(found->second.begin(), found->second.end(), from);
      if (it != found->second.end()) leaf = *it;
    }
    // A page whose object is not among the remaining leaves takes the next usable one. If there is
    // none either, it is numbered one past the previous page.
    for (std::size_t i = from; !leaf && i < leaves.size(); ++i) {
      if (leaves[i].usable) leaf = i;
    }
    const std::uint32_t place =
        leaf ? static_cast<std::uint32_t>(*leaf + 1) : (places.empty() ? 1 : places.back() + 1);
    places.push_back(place);
    // A 1-based place is also the 0-based index of the leaf after it, so no adjustment is needed.
    from = place;
  }
  return places;
}

bool unusable_place(const std::vector<PageTreeLeaf>& leaves, std::uint32_t place) {
  // Places count from 1; 0 and places past the last leaf give false before the list is indexed.
  return place >= 1 && place <= leaves.size() && !leaves[place - 1].usable;
}

std::optional<std::string> unusable_pages_sentence(const std::vector<PageTreeLeaf>& leaves) {
  std::string sentence;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (leaves[i].usable) continue;
    if (!sentence.empty()) sentence += ' ';
    sentence += "page " + std::to_string(i + 1) + " could not be found in the file, so it has been left out.";
  }
  if (sentence.empty()) return std::nullopt;
  return sentence;
}

MappedFile::MappedFile(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a named pipe with no writer. The check on the open
  // descriptor then accepts only regular files, and only non-empty ones, since mmap refuses a
  // length of zero.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat facts {};
  if (::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size > 0) {
    auto size = static_cast<std::size_t>(facts.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data != MAP_FAILED) {
      data_ = static_cast<const std::uint8_t*>(data);
      size_ = size;
    }
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  // Views taken from the map must not be used after this point.
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

// Counts the output of a zlib stream without keeping it: every round overwrites the same
// 65,536-byte buffer, so memory use does not grow with the result.
Inflated inflate_count(std::span<const std::uint8_t> body, std::uint64_t cap) {
  Inflated result;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return result;
  std::array<std::uint8_t, 65536> scratch{};
  std::size_t consumed = 0;
  std::uint64_t produced = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    if (z.avail_in == 0 && consumed < body.size()) {
      // zlib counts its input in 32 bits, so a large body is fed in pieces of at most 1 GiB.
      std::size_t piece = std::min<std::size_t>(body.size() - consumed, 1u << 30);
      z.next_in = const_cast<Bytef*>(body.data() + consumed);
      z.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    status = inflate(&z, Z_NO_FLUSH);
    produced += scratch.size() - z.avail_out;
    // Checked after every round, so the excess is at most one buffer. With a cap of 100,000 the
    // second full round brings the count to 131,072 and stops there.
    if (produced > cap) {
      inflateEnd(&z);
      result.outcome = InflateOutcome::OVER_CAP;
      result.size = produced;
      return result;
    }
    // The input ran out before the stream's end: what came out counts.
    if (status == Z_BUF_ERROR && z.avail_in == 0 && consumed == body.size()) status = Z_STREAM_END;
  }
  inflateEnd(&z);
  // Damaged data ends the loop with another status and leaves the result as it was initialised,
  // whatever had come out before.
  if (status == Z_STREAM_END) {
    result.outcome = InflateOutcome::OK;
    result.size = produced;
  }
  return result;
}

std::size_t find_bytes(std::span<const std::uint8_t> bytes, std::size_t from, std::string_view needle) {
  // The order matters: the subtraction is reached only when `from` is below the size, so it cannot
  // wrap.
  if (from >= bytes.size() || needle.empty() || needle.size() > bytes.size() - from) {
    return std::string_view::npos;
  }
  const void* hit = ::memmem(bytes.data() + from, bytes.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  // The position counts from the start of `bytes`, not from `from`.
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
}

}  // namespace kestrabel::ingest::pdf
