/*
 * Reads requests line by line, answers them in order and writes each answer before reading the
 * next. LineReader splits the input, answer_line parses a line and picks the method, and a tool
 * call goes on through the relay while this thread waits. The loop object keeps the joined judge
 * between lines, so a join affects the calls after it. Input that is not JSON is answered with an
 * error and the loop goes on, whereas failed reads or writes and invalid UTF-8 end it.
 */
#include "kestrabel/mcp/mcp.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include <unistd.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/mcp/catalogue.hpp"
#include "kestrabel/foundation/os_error.hpp"
#include "kestrabel/foundation/part_file.hpp"

namespace kestrabel::mcp {

namespace {

// The codes JSON-RPC 2.0 reserves for a parse error and for an unknown method.
constexpr std::int64_t kNotJson = -32700;
constexpr std::int64_t kNoMethod = -32601;

std::string write_line(const json::Value& value) {
  json::Writer w;
  w.value(value);
  return w.take();
}

json::Value initialize_result() {
  return json::Object{{"capabilities", json::Object{{"tools", json::Object{}}}},
                      {"protocolVersion", "2024-11-05"},
                      {"serverInfo", json::Object{{"name", "kestrabel"}, {"version", "0.1.0"}}}};
}

// Reads errno, so it must be called directly after the failed call, before anything else can
// change it.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + os_error_text(errno); }

Result<void> write_all(int out, std::string_view text) {
  // Fully qualified because this function hides the outer one of the same name; an unqualified
  // call would find this one.
  if (auto written = ::kestrabel::write_all(out, text); !written) {
    return fail(std::string("standard output cannot be written: ") + os_error_text(written.error()));
  }
  return {};
}

// Lines of any length from a file descriptor, through one buffer.
class LineReader {
 public:
  explicit LineReader(int in) : in_(in) {}

  // The next line with its line feed (the last may lack one), or an empty
  // line once the input has ended.
  Result<void> read_line(std::string& line) {
    line.clear();
    for (;;) {
      // The search resumes where the last one stopped. With "ab" held and scanned_ at 2, adding
      // "c\nd" finds the feed at 3; the line becomes "abc\n" and "d" stays held.
      if (const auto feed = held_.find('\n', scanned_); feed != std::string::npos) {
        line.append(held_, 0, feed + 1);
        held_.erase(0, feed + 1);
        // What remains may already contain whole lines that were not searched, so scanning
        // restarts at the front.
        scanned_ = 0;
        return {};
      }
      scanned_ = held_.size();
      // A last line without a feed is handed out once; the next call finds nothing held and
      // returns the empty line that marks the end. A blank input line is "\n", so the two cannot
      // be confused.
      if (ended_) {
        line.swap(held_);
        held_.clear();
        scanned_ = 0;
        return {};
      }
      char chunk[65536];
      const ssize_t n = ::read(in_, chunk, sizeof chunk);
      // A read interrupted by a signal is not an error and is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errno_text("standard input cannot be read"));
      // The append below then adds nothing, and the next pass returns what is left.
      if (n == 0) ended_ = true;
      held_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int in_;
  std::string held_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
};

}  // namespace

// ICU's UTF-8 macros cast in the old style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's macros index with 32-bit signed integers, hence the cap.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    // The macro gives a negative value for ill-formed bytes, and trimming stops there.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  // Stopping at `start` means text that is all white space comes out empty. For " a\n", start is 1
  // and end is 2, which leaves "a".
  while (end > start) {
    std::int32_t before = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, before, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = before;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}
#pragma GCC diagnostic pop

std::string jsonrpc_error(const json::Value& id, std::int64_t code, std::string_view message) {
  return write_line(json::Object{{"error", json::Object{{"code", code}, {"message", message}}},
                                 {"id", id},
                                 {"jsonrpc", "2.0"}});
}

// The initialiser for catalogue_ reads the member, not the moved-from parameter, so set_up_for_
// must stay declared before catalogue_.
RequestLoop::RequestLoop(RelayContext& context, std::optional<std::string> set_up_for)
    : context_(context), set_up_for_(std::move(set_up_for)), catalogue_(tool_catalogue(set_up_for_)) {}

std::optional<std::string> RequestLoop::answer_line(std::string_view line) {
  const std::string_view text = trim_white_space(line);
  if (text.empty()) return std::nullopt;
  auto request = json::parse(text);
  // No id can be read from such a line, so the error carries a null one.
  if (!request) return jsonrpc_error(json::Value(), kNotJson, "not JSON: " + request.error().message());
  // Arrays, plain values and empty objects get no answer.
  if (!request->is_object() || request->as_object().empty()) return std::nullopt;
  const json::Value* id = request->find("id");
  // A notification: nothing runs.
  if (id == nullptr) return std::nullopt;
  const json::Value* method_value = request->find("method");
  // A missing or non-string method becomes empty text and ends in the "no method" error.
  const std::string method = method_value != nullptr && method_value->is_string() ? method_value->as_string() : "";
  json::Value result;
  if (method == "initialize") {
    result = initialize_result();
  } else if (method == "tools/list") {
    result = json::Object{{"tools", catalogue_}};
  } else if (method == "tools/call") {
    // joined_ is passed by reference so that a join can record its judge for later calls. A
    // refused call still comes back as a result, not as a JSON-RPC error.
    result = call_tool(request->find("params"), joined_,
                       [this](network::Ask ask) { return relay_ask_blocking(context_, std::move(ask)); }, set_up_for_);
  } else {
    return jsonrpc_error(*id, kNoMethod, "no method `" + method + "`");
  }
  return write_line(json::Object{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
}

Result<void> serve_lines(int in, int out, RelayContext& context, std::optional<std::string> set_up_for) {
  RequestLoop loop(context, std::move(set_up_for));
  LineReader reader(in);
  std::string line;
  for (;;) {
    KESTRABEL_TRY_VOID(reader.read_line(line));
    // Checked before parsing, as answer_line expects valid UTF-8.
    if (!is_valid_utf8(line)) return fail("standard input holds bytes that are not UTF-8");
    if (line.empty()) return {};
    auto answer = loop.answer_line(line);
    if (!answer) continue;
    answer->push_back('\n');
    KESTRABEL_TRY_VOID(write_all(out, *answer));
  }
}

Result<void> serve_stdio(std::string host, std::uint16_t port, std::string code,
                         std::optional<std::string> set_up_for) {
  std::optional<boost::asio::thread_pool> runtime;
  try {
    // hardware_concurrency may return 0 when the count is unknown, so at least one worker is asked
    // for. Starting threads can throw, which is why construction sits inside the try.
    runtime.emplace(std::max(1u, std::thread::hardware_concurrency()));
  } catch (const std::exception& e) {
    return fail(std::string("the asynchronous runtime cannot be created: ") + e.what());
  }
  Result<void> served;
  {
    // The inner scope destroys the context, with its session and executor, while the pool still
    // exists.
    RelayContext context;
    // One strand: the relay's streams and their timers are never run by two
    // workers at once.
    context.executor = boost::asio::make_strand(runtime->get_executor());
    context.host = std::move(host);
    context.port = port;
    context.code = std::move(code);
    served = serve_lines(STDIN_FILENO, STDOUT_FILENO, context, std::move(set_up_for));
  }
  // Stopping first drops work still queued, so the join does not wait for it.
  runtime->stop();
  runtime->join();
  return served;
}

}  // namespace kestrabel::mcp
