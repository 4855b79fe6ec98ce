/*
 * Takes a type name and a JSON text, reads the text as that type and writes it back. Success gives
 * an object with an "ok" member, a failed read one with "err", and an unknown name gives no value.
 * Ask, Step, Reply and Stepped have their own readers and writers, while the other thirteen types
 * go through record_line and their codec.
 */
#include "kestrabel/network/probe_wire.hpp"

#include <array>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/reply_debug.hpp"
#include "kestrabel/network/step.hpp"
#include "kestrabel/network/stepped.hpp"
#include "kestrabel/network/wire_records.hpp"

namespace kestrabel::network {

namespace {

// Kept by hand beside the branches of probe_wire: a new type needs a name here, a branch there and
// a larger array size.
constexpr std::array<std::string_view, 17> type_names = {
    "Ask",     "Step",     "Reply",  "Stepped", "Judge",   "Instance", "Judgement",
    "Manifest", "Entry",   "Where",  "Lease",   "Holding", "Chunked",  "Piece",
    "Collapsed", "AnnotationClaim", "Sealed",
};

// The argument must already be JSON, since it is pasted in unescaped: 7 becomes {"ok":7}.
std::string ok_line(std::string_view written) {
  std::string out = "{\"ok\":";
  out += written;
  out += '}';
  return out;
}

std::string err_line(const json::Error& e) {
  json::Writer w;
  // Goes through the writer, unlike ok_line, because a message is plain text and may hold quotes
  // that need escaping.
  w.begin_object();
  w.member("err", e.message());
  w.end_object();
  return w.take();
}

// A record as a message's buffered member is read: the text parsed whole,
// then the record read from the tree with the wire's options.
template <class T>
std::string record_line(std::string_view text) {
  json::Read<json::Value> tree = json::parse(text);
  if (!tree) return err_line(tree.error());
  json::ValueSource src(*tree, wire_buffered_options);
  json::Read<T> v = json::Codec<T>::read(src);
  if (!v) return err_line(v.error());
  return ok_line(json::to_json(*v));
}

}  // namespace

std::span<const std::string_view> probe_wire_type_names() { return type_names; }

// The debug flag matters only for Reply and Stepped, and only after a successful read: the result
// is then the bare debug text without the "ok" wrapper.
std::optional<std::string> probe_wire(std::string_view type, std::string_view text, bool debug) {
  if (type == "Ask") {
    json::Read<Ask> ask = read_ask_body(text);
    if (!ask) return err_line(ask.error());
    // A read ask always writes: its paths came from JSON strings.
    Result<std::string> written = write_ask(*ask);
    if (!written) return err_line(json::Error(written.error()));
    return ok_line(*written);
  }
  if (type == "Step") {
    Result<Step, StepRefusal> step = read_step(text);
    if (!step) return err_line(step.error().error);
    return ok_line(write_step(*step));
  }
  if (type == "Reply") {
    json::Read<Reply> reply = read_reply_body(text);
    if (!reply) return err_line(reply.error());
    if (debug) return show_reply(*reply);
    return ok_line(write_reply(*reply));
  }
  if (type == "Stepped") {
    json::Read<Stepped> stepped = read_stepped(text);
    if (!stepped) return err_line(stepped.error());
    if (debug) return show_stepped(*stepped);
    return ok_line(write_stepped(*stepped));
  }
  if (type == "Judge") return record_line<Judge>(text);
  if (type == "Instance") return record_line<Instance>(text);
  if (type == "Judgement") return record_line<Judgement>(text);
  if (type == "Manifest") return record_line<Manifest>(text);
  if (type == "Entry") return record_line<Entry>(text);
  if (type == "Where") return record_line<Where>(text);
  if (type == "Lease") return record_line<Lease>(text);
  if (type == "Holding") return record_line<Holding>(text);
  if (type == "Chunked") return record_line<Chunked>(text);
  if (type == "Piece") return record_line<Piece>(text);
  if (type == "Collapsed") return record_line<Collapsed>(text);
  if (type == "AnnotationClaim") return record_line<AnnotationClaim>(text);
  if (type == "Sealed") return record_line<Sealed>(text);
  // No value means an unknown type, which keeps it apart from a known type with bad text.
  return std::nullopt;
}

}  // namespace kestrabel::network
