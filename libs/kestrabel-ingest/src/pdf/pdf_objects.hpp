#pragma once

// The PDF object reader as the PDF reader uses it: quiet qpdf documents,
// loads with and without the structure unpack cap, and stream unpacking
// into a counting sink that stops at a cap. Nothing here throws: qpdf's
// exceptions are caught and turned into values.

// qpdf's headers ask which of their transition steps the code is written for.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// JSON first: clang needs it complete where QPDF.hh holds it in a vector.
#include <qpdf/JSON.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::ingest::pdf {

// Thrown by CappedSink past its cap. qpdf swallows exceptions thrown inside
// its pipelines, so the sink also remembers that it went over.
class OverCap : public std::exception {
 public:
  const char* what() const noexcept override { return "unpacks beyond the cap"; }
};

// Counts (and optionally keeps) what is written to it; the first write that
// takes the count past the cap throws OverCap, and so does every later one.
class CappedSink : public Pipeline {
 public:
  CappedSink(std::uint64_t cap, bool keep);
  void write(unsigned char const* data, size_t len) override;
  void finish() override {}

  std::uint64_t count() const { return count_; }
  bool over() const { return over_; }
  std::vector<std::uint8_t> take_bytes() { return std::move(bytes_); }

 private:
  std::uint64_t cap_;
  bool keep_;
  std::uint64_t count_ = 0;
  bool over_ = false;
  std::vector<std::uint8_t> bytes_;
};

enum class UnpackOutcome { OK, OVER_CAP, FAILED };

struct Unpacked {
  UnpackOutcome outcome = UnpackOutcome::FAILED;
  std::uint64_t size = 0;
  bool filtered = false;            // false when the filters were left as stored
  std::vector<std::uint8_t> bytes;  // only when kept
  std::string error;                // the reader's description for FAILED
};

// Unpacks a stream through its filters (up to RunLengthDecode; lossy
// filters are left packed) into a CappedSink.
Unpacked unpack_stream(QPDFObjectHandle stream, std::uint64_t cap, bool keep);

// Unpacks a stream's filters except its last one (DCTDecode behind other
// filters), keeping the result.
Unpacked unpack_all_but_last_filter(QPDFObjectHandle stream, std::uint64_t cap);

// The stream's filter names in order, or none when /Filter is neither a
// name nor an array of names (absent gives an empty list).
std::optional<std::vector<std::string>> filter_names(QPDFObjectHandle stream);

// A QPDF whose warnings and messages go nowhere.
std::unique_ptr<QPDF> quiet_document();

// The description of a caught exception as it appears in sentences: qpdf's
// message without the file name and offset it adds.
std::string describe_current_exception();

enum class LoadFailure { OVER_CAP, OTHER };
struct LoadError {
  LoadFailure kind = LoadFailure::OTHER;
  std::string description;
};

// Loads with the empty password, measuring first what the structure load
// unpacks whole: the cross-reference streams reached from startxref and
// their /Prev and /XRefStm links, and after the load every object stream
// the cross-reference table names. None of them may unpack beyond `cap`.
Result<std::unique_ptr<QPDF>, LoadError> load_capped(const std::filesystem::path& path,
                                                     std::uint64_t cap);

// Loads without a cap, decrypting with the empty password; the error is
// the reader's description.
Result<std::unique_ptr<QPDF>> load_uncapped(const std::filesystem::path& path);

// One entry of the page tree's leaves: the object it names (0 0 for one
// written in place), and whether it is a page at all. An entry that names an
// object the file lacks, a value that is no dictionary, or a node reached a
// second time is unusable: the text extractor skips it and numbers the pages
// after it one lower, while the object reader lists it as a page.
struct PageTreeLeaf {
  QPDFObjGen object;
  bool usable = false;
};
// The leaves in tree order; a page's place here is its real number. Empty
// when the tree cannot be walked.
std::vector<PageTreeLeaf> page_tree_leaves(QPDF& document);

// The place (from 1) in the page tree of each page a reader gives, in the
// order it gives them. A page is matched to the first leaf after the
// previous page's place that names its object; one that matches none (a
// page written in place, a copy the reader made, or no tree) takes the next
// usable leaf, or the place after the previous page. Places rise strictly.
std::vector<std::uint32_t> page_places(const std::vector<PageTreeLeaf>& leaves,
                                       const std::vector<QPDFObjGen>& pages);

// Whether the place is an unusable leaf of the tree.
bool unusable_place(const std::vector<PageTreeLeaf>& leaves, std::uint32_t place);

// "page {} could not be found in the file, so it has been left out." for
// every unusable leaf, joined by one space; none when every leaf is usable.
std::optional<std::string> unusable_pages_sentence(const std::vector<PageTreeLeaf>& leaves);

// A file mapped read-only into memory; empty when it cannot be mapped.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  bool mapped() const { return data_ != nullptr; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Inflates zlib data through a fixed scratch buffer, counting but not
// keeping the output. Data that ends before its stream end counts what
// came out; data that is not zlib data FAILED.
enum class InflateOutcome { OK, OVER_CAP, FAILED };
struct Inflated {
  InflateOutcome outcome = InflateOutcome::FAILED;
  std::uint64_t size = 0;
};
Inflated inflate_count(std::span<const std::uint8_t> body, std::uint64_t cap);

// Where "%PDF-" stands in the first 1024 bytes (0 when it does not); the
// reader's byte offsets count from there.
std::size_t header_offset(std::span<const std::uint8_t> bytes);

// First occurrence of `needle` in `bytes` at or after `from`, or npos.
std::size_t find_bytes(std::span<const std::uint8_t> bytes, std::size_t from, std::string_view needle);

}  // namespace kestrabel::ingest::pdf
