// Fuzz target: the first byte picks a record type of the probe's table and a
// reading mode (stored or operation); the rest is read as that record. Must
// never crash; a record that reads is written back, and that text, read in
// the stored mode, gives the same text again (unless it holds a null that
// stands for a float that is not finite). The direct readers of stored
// provenance and values agree with the general reader on the input and on
// the text written back.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/records/probe.hpp"
#include "kestrabel/records/provenance.hpp"

using namespace kestrabel;

namespace {

// The written record of a probe line {"ok":…}, or none for {"err":…}.
std::optional<std::string> written_record(const std::string& line) {
  auto parsed = json::parse(line);
  if (!parsed) std::abort();
  if (const json::Value* ok = parsed->find("ok")) return json::to_json(*ok);
  if (parsed->find("err") == nullptr) std::abort();
  return std::nullopt;
}

template <class T, class ReadDirect>
void check_direct(std::string_view text, ReadDirect read_direct) {
  auto direct = read_direct(text);
  auto general = json::read_body<T>(text);
  if (direct.ok() != general.ok()) std::abort();
  if (direct.ok() ? !(*direct == *general) : direct.error().message() != general.error().message()) std::abort();
}

void check_direct_readers(std::string_view text) {
  check_direct<records::Provenance>(text, records::read_provenance_text);
  check_direct<records::AttrValue>(text, records::read_attr_value_text);
  // A provenance given on as it stands is what its reading writes back.
  if (records::is_written_provenance_text(text)) {
    auto read = json::read_body<records::Provenance>(text);
    if (!read.ok() || json::to_json(*read) != text) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto names = records::probe_type_names();
  const std::string_view type = names[(data[0] >> 1) % names.size()];
  const auto mode = (data[0] & 1) != 0 ? records::ReadMode::operation : records::ReadMode::stored;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  check_direct_readers(text);
  auto line = records::probe_record(type, mode, text);
  if (!line) std::abort();
  auto written = written_record(*line);
  if (!written) return 0;
  check_direct_readers(*written);
  auto again = records::probe_record(type, records::ReadMode::stored, *written);
  auto rewritten = written_record(*again);
  if (!rewritten) {
    if (written->find("null") == std::string::npos) std::abort();
    return 0;
  }
  if (*rewritten != *written) std::abort();
  return 0;
}
