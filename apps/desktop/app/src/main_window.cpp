/*
 * Hosts the program's page in a GTK window and joins it to the native side. Two address scheme
 * handlers answer requests for built-in page files and for files on disk. Script calls arrive as
 * JSON messages, pass through message and handle, and are answered through a PageReply; events go
 * the other way, through emit and deliver. The callbacks share one Shared object, whose owner
 * pointer is cleared when the window goes. Replies and events are moved to the main thread first,
 * and events raised before the page has loaded wait in a queue.
 */
#include "main_window.hpp"

#include <cstdlib>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/shell/asset_channel.hpp"
#include "kestrabel/shell/folders.hpp"

namespace kestrabel::desktop {

namespace fs = std::filesystem;

namespace {

// The script message handler's name; the signal detail after "::" in the constructor must be the
// same word, or calls from the page reach no callback.
constexpr const char* kHandlerName = "kestrabel";
// A range request is answered with at most this many bytes; the media
// pipeline asks again for the rest.
constexpr std::uint64_t kRangeChunk = 4 * 1024 * 1024;

// Runs `job` on the main thread (at once when already there).
void run_on_main(std::function<void()> job) {
  // GLib passes a callback a single pointer, so the job is moved to the heap and the callback
  // takes ownership back. A call from another thread returns without waiting for the job.
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        (*owned)();
        // The job is deleted after its first run, so the source must not fire again.
        return G_SOURCE_REMOVE;
      },
      heap);
}

// The text is inserted as it stands and must already be valid JSON: 42 becomes {"ok":42}.
std::string envelope_ok(std::string_view json) {
  json::Writer w;
  w.begin_object();
  w.key("ok");
  w.raw(json);
  w.end_object();
  return w.take();
}

// Here the text is plain, not JSON, and is written as a string value.
std::string envelope_err(std::string_view text) {
  json::Writer w;
  w.begin_object();
  w.member("err", text);
  w.end_object();
  return w.take();
}

// One pending reply to the page. It is answered exactly once: by answer(),
// or, when it is dropped unanswered, with an error.
class PageReply {
 public:
  // Takes its own references, because a command may answer long after the signal handler that
  // received the reply has returned.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  // Runs when the last holder lets go, for instance when a command drops its callback; the page's
  // call then ends with an error instead of waiting forever.
  ~PageReply() {
    if (reply_ != nullptr) send(envelope_err("the command ended without an answer"));
  }
  // A copy would release the same two references a second time.
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void answer(const core::Answer& a) { send(a.ok ? envelope_ok(a.text) : envelope_err(a.text)); }

 private:
  // Both pointers are emptied first, so a later call, including the destructor's, finds null and
  // does nothing. The references move into the job.
  void send(std::string envelope) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (reply == nullptr) return;
    // The JavaScript value is created and the references are dropped on the main thread, whichever
    // thread gave the answer.
    run_on_main([reply, context, envelope = std::move(envelope)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string json_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

// A missing member, one of another type and a non-object all give empty text, so callers cannot
// tell these from a member that is really empty.
std::string text_member(const json::Value& object, std::string_view name) {
  const json::Value* v = object.is_object() ? object.find(name) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// True only for a real JSON true; the text "true" or the number 1 gives false.
bool bool_member(const json::Value& object, std::string_view name) {
  const json::Value* v = object.is_object() ? object.find(name) : nullptr;
  return v != nullptr && v->is_bool() && v->as_bool();
}

// Reads leniently: an extension that is not a string is skipped, and an entry without a usable
// name or list is still added, with those parts empty.
std::vector<shell::FileFilter> filters_of(const json::Value& options) {
  std::vector<shell::FileFilter> out;
  const json::Value* filters = options.is_object() ? options.find("filters") : nullptr;
  if (filters == nullptr || !filters->is_array()) return out;
  for (const json::Value& f : filters->as_array()) {
    shell::FileFilter filter{text_member(f, "name"), {}};
    if (const json::Value* exts = f.is_object() ? f.find("extensions") : nullptr; exts && exts->is_array()) {
      for (const json::Value& e : exts->as_array()) {
        if (e.is_string()) filter.extensions.push_back(e.as_string());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

std::optional<fs::path> path_member(const json::Value& options, std::string_view name) {
  std::string text = text_member(options, name);
  // Empty text counts as no path, so the dialogs are not given an empty default.
  if (text.empty()) return std::nullopt;
  return fs::path(text);
}

shell::MessageLevel level_of(const json::Value& options) {
  const std::string kind = text_member(options, "kind");
  if (kind == "error") return shell::MessageLevel::error;
  if (kind == "warning") return shell::MessageLevel::warning;
  // A missing or unknown kind is shown as information.
  return shell::MessageLevel::info;
}

std::string paths_json(const std::vector<fs::path>& paths) {
  json::Writer w;
  w.begin_array();
  for (const fs::path& p : paths) w.string(p.string());
  w.end_array();
  return w.take();
}

// The path part of an address of `scheme` on host localhost; none for any
// other host.
std::optional<std::string> local_path_of(std::string_view uri, std::string_view scheme) {
  // After the prefix, nothing gives "/", "/a?b#c" gives "/a", and "x/a" (from a host such as
  // localhostx) gives none.
  const std::string prefix = std::string(scheme) + "://localhost";
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) rest = "/";
  return std::string(rest);
}

// WebKit copies the error, so it is freed here. Any headers already built remain the caller's to
// release.
void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

SoupMessageHeaders* response_headers() { return soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE); }

// Consumes `stream` and `headers`: the response holds its own reference to the stream, so the
// caller's is dropped here, and it takes over the headers. Callers must touch neither afterwards.
void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status, std::string_view type,
            SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // A string_view need not end in a null byte, so a temporary string supplies one for the length
  // of the call.
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

GInputStream* memory_stream(std::string bytes) {
  // g_bytes_new copies the data, so the stream does not depend on `bytes` after the return.
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  return stream;
}

// The web process plays media through GStreamer and fetches only http(s)
// and blob addresses itself; an asset address goes to the program's own
// source element (gstreamer/ among the program's libraries), which applies
// the asset channel's rules for `application_data`. Set before the web
// process starts, which inherits them.
void prepare_media(const fs::path& application_data) {
  std::error_code ec;
  // The link names the running executable whatever directory or command started it. If it cannot
  // be read, the plugin path is left as it was.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::string ours = (shell::program_folders(program).libraries / "gstreamer").string();
    const std::string before = g_getenv("GST_PLUGIN_PATH") != nullptr ? g_getenv("GST_PLUGIN_PATH") : "";
    // Our folder goes in front of an existing list: "/x" becomes ours followed by ":/x". The
    // search keeps a second window, or an inherited environment, from adding it again.
    if (before.find(ours) == std::string::npos) {
      const std::string plugins = before.empty() ? ours : ours + ":" + before;
      g_setenv("GST_PLUGIN_PATH", plugins.c_str(), TRUE);
    }
  }
  g_setenv("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", std::string(shell::kAssetScheme).c_str(), TRUE);
  // TRUE overwrites an inherited value, so the folder is the one from this window's options.
  g_setenv("KESTRABEL_ASSET_APPLICATION_DATA", application_data.c_str(), TRUE);
}

}  // namespace

// The state behind the callbacks. MainWindow owns it through a shared_ptr; the callbacks get a raw
// pointer, while emit keeps only a weak one so that a late job can find the window gone.
struct MainWindow::Shared {
  WindowOptions options;
  shell::Launcher* launcher = nullptr;
  shell::Dialogs* dialogs = nullptr;
  MainWindow* owner = nullptr;  // null once the window is gone
  // False from the start of a load until it finishes, so events raised during a reload are queued
  // as well.
  bool loaded = false;
  bool dropping = false;  // files were dropped; their list is on its way
  std::vector<std::pair<std::string, std::string>> queued;  // events before the page loaded
};

// Static functions, since GLib and WebKit call plain C callbacks; their last argument is the
// Shared object given at registration.
struct Callbacks {
  using Shared = MainWindow::Shared;

  // Runs a script that calls the page's event function. The name is quoted here, but the payload
  // becomes part of the script and must be valid JSON. With name "drop" and payload {} the call
  // reads window.__kestrabel_emit("drop",{}). The guard before && makes it do nothing where that
  // function is not defined.
  static void deliver(Shared& s, const std::string& name, const std::string& payload) {
    if (s.owner == nullptr) return;
    const std::string script = "window.__kestrabel_emit && window.__kestrabel_emit(" + json_string(name) + "," +
                               payload + ");";
    // No completion callback is given: the script runs asynchronously and its result is not looked
    // at.
    webkit_web_view_evaluate_javascript(s.owner->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  // Serves only files built into the program; the path must equal an asset's path, so nothing is
  // read from disk.
  static void page_scheme(WebKitURISchemeRequest* request, gpointer data) {
    Shared& s = *static_cast<Shared*>(data);
    auto path = local_path_of(webkit_uri_scheme_request_get_uri(request), shell::kPageScheme);
    if (path && *path == "/") path = "/index.html";
    const Asset* asset = path ? find_asset(s.options.assets, *path) : nullptr;
    if (asset == nullptr) return finish_error(request, G_IO_ERROR_NOT_FOUND, "no such page asset");
    SoupMessageHeaders* headers = response_headers();
    // The policy travels as a response header with each page file, so it applies without the page
    // having to declare it.
    soup_message_headers_append(headers, "Content-Security-Policy", shell::content_security_policy().c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    finish(request, memory_stream(std::string(asset->bytes)), static_cast<gint64>(asset->bytes.size()), 200,
           shell::mime_type_of(asset->path), headers);
  }

  // Serves files on disk, whole or in ranges. The order matters: the address is turned into a path
  // and checked against asset_allowed before the file system is touched. Until finish takes them
  // over, `headers` have to be released on each error path.
  static void asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    Shared& s = *static_cast<Shared*>(data);
    SoupMessageHeaders* headers = response_headers();
    const std::string origin(shell::kPageOrigin);
    // The page's origin differs from the asset scheme's, so its scripts can read an answer, and
    // see the range headers, only with these permissions.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Range");
    soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Content-Length");
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A preflight request asks only for the permissions above, so it is answered before the path
    // is looked at.
    if (method != nullptr && std::string_view(method) == "OPTIONS") {
      return finish(request, memory_stream(""), 0, 204, "text/plain", headers);
    }
    auto url_path = local_path_of(webkit_uri_scheme_request_get_uri(request), shell::kAssetScheme);
    auto path = url_path ? shell::asset_path_of(*url_path) : std::nullopt;
    if (!path || !shell::asset_allowed(*path, s.options.application_data)) {
      soup_message_headers_unref(headers);
      return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not served");
    }
    struct stat info {};
    // Folders, pipes and devices are turned away; range arithmetic needs the fixed size of a
    // regular file.
    if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      soup_message_headers_unref(headers);
      return finish_error(request, G_IO_ERROR_NOT_FOUND, "no such file");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::string_view type = shell::mime_type_of(*path);
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_header = asked != nullptr ? soup_message_headers_get_one(asked, "Range") : nullptr;
    // A missing header is passed as nullopt rather than as empty text, which keeps the two cases
    // apart for the parser.
    const shell::ByteRange range = shell::parse_byte_range(
        range_header != nullptr ? std::optional<std::string_view>(range_header) : std::nullopt, size);

    GFile* file = g_file_new_for_path(path->c_str());
    GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
    // The open stream does not need our reference to the GFile.
    g_object_unref(file);
    if (stream == nullptr) {
      soup_message_headers_unref(headers);
      return finish_error(request, G_IO_ERROR_FAILED, "the file could not be read");
    }
    if (range.kind == shell::ByteRange::Kind::whole) {
      // The open file is handed over and streamed, not read into memory; finish drops the
      // reference.
      return finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), 200, type, headers);
    }
    if (range.kind == shell::ByteRange::Kind::unsatisfiable) {
      g_object_unref(stream);
      soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
      return finish(request, memory_stream(""), 0, 416, type, headers);
    }
    // Both ends are inclusive. For an open-ended range from 0 in a file of 10485760 bytes, last
    // becomes 4194303, which makes 4194304 bytes and the header "bytes 0-4194303/10485760".
    const std::uint64_t last = std::min(range.last, range.first + kRangeChunk - 1);
    std::string bytes(static_cast<std::size_t>(last - range.first + 1), '\0');
    gsize read = 0;
    const bool ok = g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(range.first), G_SEEK_SET, nullptr,
                                    nullptr) &&
                    g_input_stream_read_all(G_INPUT_STREAM(stream), bytes.data(), bytes.size(), &read, nullptr,
                                            nullptr);
    g_object_unref(stream);
    // g_input_stream_read_all also succeeds when the file ends early, so the count is compared
    // too; a short body would contradict the Content-Range sent with it.
    if (!ok || read != bytes.size()) {
      soup_message_headers_unref(headers);
      return finish_error(request, G_IO_ERROR_FAILED, "the file could not be read");
    }
    const std::string content_range =
        "bytes " + std::to_string(range.first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
    // Taken before the bytes are moved away, since a moved-from string no longer tells its length.
    const auto length = static_cast<gint64>(bytes.size());
    finish(request, memory_stream(std::move(bytes)), length, 206, type, headers);
  }

  // Keeps the view on the program's own page. TRUE means the decision was made here, FALSE leaves
  // it to WebKit's default.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    Shared& s = *static_cast<Shared*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    // The remaining types, a navigation and a request for a new window, both carry a navigation
    // action.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only a navigation within the view may proceed; a new window is refused even for one of the
    // page's own addresses.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shell::is_page_address(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (s.options.refused) s.options.refused(uri);
    // Web links go to the system's default application instead. An address of another scheme is
    // only reported through `refused`.
    if ((uri.starts_with("https://") || uri.starts_with("http://")) && s.launcher != nullptr) {
      (void)s.launcher->open_uri(uri);
    }
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    Shared& s = *static_cast<Shared*>(data);
    if (event == WEBKIT_LOAD_STARTED) s.loaded = false;
    if (event != WEBKIT_LOAD_FINISHED) return;
    s.loaded = true;
    // The queue is emptied before delivery and then sent in the order the events were raised;
    // `loaded` is already true, so new events no longer join it.
    auto queued = std::exchange(s.queued, {});
    for (const auto& [name, payload] : queued) deliver(s, name, payload);
  }

  // Entry point for calls from the page. The PageReply is made first so that each refusal below is
  // answered too. TRUE tells WebKit that the reply is taken care of, perhaps later.
  static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    Shared& s = *static_cast<Shared*>(data);
    auto pending = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
    MainWindow* w = s.owner;
    // Only the program's own page may call.
    const char* shown = w != nullptr ? webkit_web_view_get_uri(w->view_) : nullptr;
    // With the window gone `shown` is null, so this test is also what lets handle use s.owner
    // without checking it.
    if (shown == nullptr || !shell::is_page_address(shown) || !jsc_value_is_string(value)) {
      pending->answer(fail(std::string("this page may not call Kestrabel")));
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    auto parsed = json::parse(text);
    g_free(text);
    if (!parsed || !parsed->is_object()) {
      pending->answer(fail(std::string("the bridge's message did not read")));
      return TRUE;
    }
    handle(s, *parsed, pending);
    return TRUE;
  }

  // Sorts a message by kind and operation; each branch answers and returns, and what matches none
  // is answered with an error at the end. The dialog branches do not return until the user closes
  // the dialog.
  static void handle(Shared& s, const json::Value& m, const std::shared_ptr<PageReply>& pending) {
    MainWindow& w = *s.owner;
    const std::string kind = text_member(m, "kind");
    const std::string op = text_member(m, "op");
    if (kind == "invoke") {
      const json::Value* args = m.find("args");
      // Stands in for missing arguments, so a command receives an object when the message has
      // none.
      static const json::Value empty_args{json::Object{}};
      const std::string command = text_member(m, "cmd");
      // The callback holds `pending`, which keeps the reply open for a command that answers after
      // this function has returned.
      const bool matched =
          w.dispatcher_ != nullptr &&
          w.dispatcher_->dispatch_command(command, args != nullptr ? *args : empty_args,
                                          [pending](const core::Answer& a) { pending->answer(a); });
      if (!matched) pending->answer(core::Answer::error(core::unknown_command_text(command)));
      return;
    }
    const json::Value* options_ptr = m.find("options");
    // Missing options become an empty object, from which the helpers read empty text, false and no
    // path.
    const json::Value options = options_ptr != nullptr ? *options_ptr : json::Value(json::Object{});
    if (kind == "window" && op == "set_title") {
      gtk_window_set_title(w.window_, text_member(m, "title").c_str());
      pending->answer(core::Answer::null());
      return;
    }
    if (kind == "window" && op == "start_dragging") {
      // The page's message carries no GDK event, so the pointer's present position in root
      // coordinates is looked up and button 1 is assumed to be held.
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      gint x = 0;
      gint y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      gtk_window_begin_move_drag(w.window_, 1, x, y, GDK_CURRENT_TIME);
      pending->answer(core::Answer::null());
      return;
    }
    if (kind == "path" && op == "documents") {
      // GLib owns this string, so it is not freed; it is null when no such folder is configured.
      const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
      if (folder == nullptr) return pending->answer(fail(std::string("this machine names no Documents folder")));
      return pending->answer(core::Answer::value(json_string(folder)));
    }
    if (kind == "dialog" && op == "open") {
      shell::OpenOptions o{text_member(options, "title"), bool_member(options, "directory"),
                           bool_member(options, "multiple"), path_member(options, "defaultPath"), filters_of(options)};
      // Three shapes of answer: null when cancelled, an array such as ["/a","/b"] when several
      // files may be chosen (even if one was), and otherwise a single string.
      auto chosen = s.dialogs->open(o);
      if (!chosen) return pending->answer(core::Answer::null());
      if (o.multiple) return pending->answer(core::Answer::value(paths_json(*chosen)));
      return pending->answer(core::Answer::value(chosen->empty() ? "null" : json_string(chosen->front().string())));
    }
    if (kind == "dialog" && op == "save") {
      shell::SaveOptions o{text_member(options, "title"), path_member(options, "defaultPath"), filters_of(options)};
      auto chosen = s.dialogs->save(o);
      // Cancelling answers null, not an error.
      return pending->answer(core::Answer::value(chosen ? json_string(chosen->string()) : "null"));
    }
    if (kind == "dialog" && op == "message") {
      s.dialogs->message(level_of(options), text_member(options, "title"), text_member(options, "message"));
      return pending->answer(core::Answer::null());
    }
    if (kind == "dialog" && op == "confirm") {
      const bool yes =
          s.dialogs->confirm(level_of(options), text_member(options, "title"), text_member(options, "message"));
      return pending->answer(core::Answer::value(yes ? "true" : "false"));
    }
    pending->answer(fail("unknown bridge call " + kind + " " + op));
  }

  // A drop of files is taken from the web view: it asks for the list of
  // files itself, so the page never navigates to a dropped file. Other drops
  // (text from the page itself) stay with the web view.
  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer user) {
    Shared& s = *static_cast<Shared*>(user);
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    // FALSE lets the web view handle a drop that offers no list of files or addresses.
    if (g_list_find(gdk_drag_context_list_targets(context), GDK_ATOM_TO_POINTER(uri_list)) == nullptr) return FALSE;
    // Set before the data is requested, because drag_data_received uses it to tell this drop from
    // data the web view asked for.
    s.dropping = true;
    // Connected handlers run before the widget's own, so stopping the signal keeps the web view
    // from handling the drop as well.
    g_signal_stop_emission_by_name(widget, "drag-drop");
    gtk_drag_get_data(widget, context, uri_list, time);
    return TRUE;
  }

  // The data of a drop of files becomes the "drop" event with their full
  // paths; data asked for while a drag only passes over the view is the web
  // view's.
  static void drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                 guint, guint time, gpointer user) {
    Shared& s = *static_cast<Shared*>(user);
    if (!s.dropping) return;
    // Cleared at once, so data for the next drag passing over the view goes to the web view again.
    s.dropping = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) {
      // The drag has to be finished on this path too, or the source is left waiting.
      gtk_drag_finish(context, FALSE, FALSE, time);
      return;
    }
    std::vector<fs::path> paths;
    for (gchar** u = uris; *u != nullptr; ++u) {
      // Gives null for an address that is not a local file, such as a web link; those are skipped,
      // so the list can end up empty.
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
    // The second flag is FALSE: the source is not asked to delete its files, as it would be for a
    // move.
    gtk_drag_finish(context, TRUE, FALSE, time);
    json::Writer w;
    w.begin_object();
    w.member("kind", "drop");
    w.key("paths");
    w.raw(paths_json(paths));
    w.end_object();
    // Goes through emit rather than deliver, so a drop during loading is queued. The payload looks
    // like {"kind":"drop","paths":["/a/b.txt"]}.
    if (s.owner != nullptr) s.owner->emit("drop", w.take());
  }
};

// Builds everything up to, but not including, loading and showing: the handlers must be in place
// before load() asks for the first address. The launcher and the dialogs are kept as pointers and
// must outlive the window.
MainWindow::MainWindow(WindowOptions options, shell::Launcher& launcher, shell::Dialogs& dialogs)
    : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
  shared_->launcher = &launcher;
  shared_->dialogs = &dialogs;
  shared_->owner = this;

  prepare_media(shared_->options.application_data);
  WebKitWebsiteDataManager* data_manager = nullptr;
  // With a storage folder the site data persists there, the cache in a subfolder; without one the
  // session is ephemeral and WebKit keeps its data in memory.
  if (shared_->options.storage) {
    const std::string base = shared_->options.storage->string();
    const std::string cache = (*shared_->options.storage / "cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                   cache.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context holds its own reference to the manager.
  g_object_unref(data_manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string page_scheme(shell::kPageScheme);
  const std::string asset_scheme(shell::kAssetScheme);
  // Marking both schemes as secure lets the page count as a secure context and use assets without
  // their being treated as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  // Allows cross-origin requests to the asset scheme, which the headers set in asset_scheme then
  // grant to the page.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme.c_str());
  // WebKit gets a bare pointer and no destroy function, so ownership of Shared stays with this
  // class.
  webkit_web_context_register_uri_scheme(context, page_scheme.c_str(), Callbacks::page_scheme, shared_.get(), nullptr);
  webkit_web_context_register_uri_scheme(context, asset_scheme.c_str(), Callbacks::asset_scheme, shared_.get(),
                                         nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (const Asset* bridge = find_asset(bridge_assets(), "/bridge.js")) {
    const std::string source(bridge->bytes);
    // Injected at document start, so the bridge exists before the page's own scripts run, and only
    // into the top frame, so embedded frames do not receive it.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::kestrabel", G_CALLBACK(Callbacks::message),
                   shared_.get());

  // The page is the program's own: its media play with sound when it asks,
  // whether or not a click is still being handled by then.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, content manager and policies can only be given at construction, so they are
  // prepared beforehand. The view then holds its own references and ours are dropped.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // For the start-up test: the page's console lines go to standard output.
  if (const char* console = std::getenv("KESTRABEL_PAGE_CONSOLE"); console != nullptr && *console != '\0') {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::decide_policy), shared_.get());
  g_signal_connect(view_, "load-changed", G_CALLBACK(Callbacks::load_changed), shared_.get());
  g_signal_connect(view_, "drag-drop", G_CALLBACK(Callbacks::drag_drop), shared_.get());
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(Callbacks::drag_data_received), shared_.get());

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  gtk_window_set_title(window_, "Kestrabel");
  gtk_window_set_default_size(window_, static_cast<gint>(shell::kConfiguredSize.width),
                              static_cast<gint>(shell::kConfiguredSize.height));
  gtk_window_set_resizable(window_, TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // GTK destroys a toplevel window when the user closes it; this reference keeps the pointer valid
  // until the destructor.
  g_object_ref(window_);
}

MainWindow::~MainWindow() {
  // Cleared before the widgets go, so callbacks fired during destruction and events still waiting
  // find no window.
  shared_->owner = nullptr;
  // Destroys the contained web view too; on a window that is already closed this has no further
  // effect.
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void MainWindow::load() {
  webkit_web_view_load_uri(view_, std::string(shell::kPageAddress).c_str());
}

// Can be called away from the main thread: the load state and the queue are read only inside the
// posted job. Events keep their order through the queue, and one whose window is gone by then is
// dropped.
void MainWindow::emit(std::string name, std::string payload_json) {
  std::weak_ptr<Shared> weak = shared_;
  run_on_main([weak, name = std::move(name), payload = std::move(payload_json)] {
    auto s = weak.lock();
    if (!s || s->owner == nullptr) return;
    if (!s->loaded) {
      s->queued.emplace_back(name, payload);
      return;
    }
    Callbacks::deliver(*s, name, payload);
  });
}

std::optional<shell::MonitorSize> MainWindow::monitor() {
  // Realizing creates the GDK window before the widget is shown; without it there would be nothing
  // to look the monitor up by.
  gtk_widget_realize(GTK_WIDGET(window_));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* m = gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  // The primary monitor is the fallback, but a display need not name one, so the result can still
  // be empty.
  if (m == nullptr) m = gdk_display_get_primary_monitor(display);
  if (m == nullptr) return std::nullopt;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(m, &geometry);
  const int scale = gdk_monitor_get_scale_factor(m);
  // GDK reports the geometry in application pixels; multiplying gives device pixels. A 1920 by
  // 1080 geometry at scale 2 is returned as 3840 by 2160 with scale 2.
  return shell::MonitorSize{static_cast<double>(geometry.width) * scale, static_cast<double>(geometry.height) * scale,
                            static_cast<double>(scale)};
}

void MainWindow::set_minimum_size(shell::LogicalSize size) {
  GdkGeometry hints{};
  // The cast drops fractions, so 800.7 becomes 800. Only the fields named by GDK_HINT_MIN_SIZE
  // below are read.
  hints.min_width = static_cast<gint>(size.width);
  hints.min_height = static_cast<gint>(size.height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void MainWindow::set_size(shell::LogicalSize size) {
  // Takes logical sizes, with no scale factor applied, unlike the device pixels that monitor()
  // returns.
  gtk_window_resize(window_, static_cast<gint>(size.width), static_cast<gint>(size.height));
}

// Sets the initial placement, so it has to be called before show().
void MainWindow::centre() { gtk_window_set_position(window_, GTK_WIN_POS_CENTER); }

// Shows the web view inside as well as the window itself.
void MainWindow::show() { gtk_widget_show_all(GTK_WIDGET(window_)); }

}  // namespace kestrabel::desktop
