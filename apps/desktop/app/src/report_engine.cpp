/*
 * Prints web pages to PDF through offscreen WebKit views, and can be driven from a thread other
 * than the GTK one. create_window and close hand their work to the main context and block until it
 * has run, while run_script and print_to_pdf touch the window map directly and so belong inside a
 * posted step. Script and print results normally arrive later, through callbacks that own or share
 * a small heap record. run_beside_main_loop supplies the running loop on which a worker thread's
 * steps are executed.
 */
#include "report_engine.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <thread>
#include <utility>

namespace kestrabel::desktop {

namespace fs = std::filesystem;

// GTK owns the offscreen window and that window owns the view, so dropping this record destroys no
// widget. The signal handlers hold its raw address, which stays stable because the map stores a
// unique_ptr.
struct WebKitReportEngine::Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string address;
  std::function<void()> load_finished;
};

namespace {

// Takes over the error: the message is copied out before the error is freed, so the caller must
// not use it afterwards.
std::string error_text(GError* error, const char* otherwise) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : otherwise;
  if (error != nullptr) g_error_free(error);
  return text;
}

gboolean run_step(gpointer data) {
  // Takes ownership of the heap copy made by post, so the step is freed once it has run.
  std::unique_ptr<std::function<void()>> step(static_cast<std::function<void()>*>(data));
  (*step)();
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<WebKitReportEngine::Window*>(data);
  // WebKit reports a finished load after a failed one too, so load_finished alone does not prove
  // that the page arrived.
  if (event == WEBKIT_LOAD_FINISHED && window->load_finished) window->load_finished();
}

// The report's view never leaves its own file.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<WebKitReportEngine::Window*>(data);
  // Responses keep WebKit's default handling. The remaining types, navigation and new window, both
  // carry a navigation decision, which the cast below relies on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || window->address != uri) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

struct ScriptCall {
  std::function<void(Result<std::string>)> done;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A null value means the script threw or could not run; the unique_ptr frees the call on this
  // path too.
  if (value == nullptr) return call->done(fail(error_text(error, "the report's script failed")));
  char* json = jsc_value_to_json(value, 0);
  // A value without a JSON form, such as undefined, gives a null pointer here, so a script that
  // returns nothing answers "null".
  std::string text = json != nullptr ? json : "null";
  g_free(json);
  g_object_unref(value);
  call->done(std::move(text));
}

// "failed" comes before "finished"; the first outcome counts.
struct PrintCall {
  std::function<void(Result<bool>)> done;
  bool answered = false;
};

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* call = static_cast<PrintCall*>(data);
  if (call->answered) return;
  call->answered = true;
  // The error belongs to the signal's emitter, so its text is copied and it is not freed. The
  // record must also stay alive, since "finished" still follows and reads it.
  call->done(fail(std::string(error != nullptr && error->message != nullptr ? error->message : "printing failed")));
}

void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
  auto* call = static_cast<PrintCall*>(data);
  if (!call->answered) {
    call->answered = true;
    call->done(true);
  }
  // After success and failure alike this is the last signal, so the record and the reference from
  // print_to_pdf are released here and not in on_print_failed.
  delete call;
  g_object_unref(operation);
}

}  // namespace

WebKitReportEngine::WebKitReportEngine() = default;

WebKitReportEngine::~WebKitReportEngine() {
  // The widgets go first, while the records their handlers point to still exist; the map frees
  // those after this body.
  for (auto& [label, window] : windows_) gtk_widget_destroy(window->window);
}

std::optional<std::string> WebKitReportEngine::address_of(const fs::path& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::string text = uri;
  g_free(uri);
  return text;
}

Result<void> WebKitReportEngine::post(std::function<void()> step) {
  // The step is moved to the heap because it may run after post has returned. On a thread that
  // owns the main context it runs at once, inside this call; otherwise it is queued.
  g_main_context_invoke(nullptr, run_step, new std::function<void()>(std::move(step)));
  return ok_result;
}

Result<void> WebKitReportEngine::create_window(const core::exports::ReportWindow& wanted) {
  // The step refers to this local promise, so the function may not return before set_value. The
  // wait ends once loading has been started; load_finished tells when it is over.
  std::promise<void> made;
  auto done = made.get_future();
  (void)post([this, wanted, &made] {
    auto window = std::make_unique<Window>();
    window->address = wanted.address;
    window->load_finished = wanted.load_finished;
    // A context of its own: none of the program's schemes, no bridge.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    window->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(window->view);
    webkit_settings_set_print_backgrounds(settings, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    window->window = gtk_offscreen_window_new();
    // Adding 0.5 before the cast rounds to the nearest pixel: 793.7 becomes 794.2 and then 794,
    // where the bare cast would give 793.
    gtk_widget_set_size_request(GTK_WIDGET(window->view), static_cast<int>(wanted.width + 0.5),
                                static_cast<int>(wanted.height + 0.5));
    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
    // Both handlers are connected before the load starts, and the address is already set, because
    // the first load also passes through on_decide_policy.
    g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
    gtk_widget_show_all(window->window);
    webkit_web_view_load_uri(window->view, wanted.address.c_str());
    windows_[wanted.label] = std::move(window);
    made.set_value();
  });
  done.wait();
  return ok_result;
}

void WebKitReportEngine::run_script(const std::string& label, std::string_view script,
                                    std::function<void(Result<std::string>)> done) {
  auto found = windows_.find(label);
  // Here done is called before run_script returns, so a caller must not count on the answer coming
  // later.
  if (found == windows_.end()) return done(fail(std::string("the report window is gone")));
  // The length is passed because a string_view need not end in a null character. on_script_done
  // frees the ScriptCall.
  webkit_web_view_evaluate_javascript(found->second->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_script_done, new ScriptCall{std::move(done)});
}

void WebKitReportEngine::print_to_pdf(const std::string& label, const core::exports::PrintSettings& settings,
                                      const fs::path& pdf, std::function<void(Result<bool>)> done) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return done(fail(std::string("the report window is gone")));
  // Made absolute first, since address_of has no answer for a relative path.
  auto uri = address_of(fs::absolute(pdf));
  if (!uri) return done(fail(std::string("the report could not be addressed")));
  GtkPrintSettings* print = gtk_print_settings_new();
  gtk_print_settings_set_printer(print, "Print to File");
  gtk_print_settings_set(print, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(print, GTK_PRINT_SETTINGS_OUTPUT_URI, uri->c_str());
  GtkPaperSize* paper = gtk_paper_size_new_custom("kestrabel-report", "Report", settings.page_width,
                                                  settings.page_height, GTK_UNIT_INCH);
  GtkPageSetup* page = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(page, paper);
  gtk_page_setup_set_top_margin(page, settings.margin_top, GTK_UNIT_INCH);
  gtk_page_setup_set_bottom_margin(page, settings.margin_bottom, GTK_UNIT_INCH);
  gtk_page_setup_set_left_margin(page, settings.margin_left, GTK_UNIT_INCH);
  gtk_page_setup_set_right_margin(page, settings.margin_right, GTK_UNIT_INCH);
  WebKitPrintOperation* operation = webkit_print_operation_new(found->second->view);
  webkit_print_operation_set_print_settings(operation, print);
  webkit_print_operation_set_page_setup(operation, page);
  g_object_unref(print);
  g_object_unref(page);
  gtk_paper_size_free(paper);
  auto* call = new PrintCall{std::move(done)};
  // Both handlers share one record and are connected before printing starts, so no outcome is
  // missed. The print call shows no dialog and does not wait for the PDF.
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), call);
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), call);
  webkit_print_operation_print(operation);
}

// Waits until the window is gone, so that whoever removes a failed print's
// partial PDF afterwards does so after its view let go of it.
void WebKitReportEngine::close(const std::string& label) {
  std::promise<void> closed;
  auto done = closed.get_future();
  (void)post([this, label, &closed] {
    auto found = windows_.find(label);
    if (found != windows_.end()) {
      // Destroyed before the record is erased, because the view's handlers still point to it. An
      // unknown label merely releases the waiting caller.
      gtk_widget_destroy(found->second->window);
      windows_.erase(found);
    }
    closed.set_value();
  });
  done.wait();
}

int run_beside_main_loop(const std::function<int()>& body) {
  // Lives on the calling thread's stack and is used by the worker; the join below keeps it alive
  // long enough.
  struct Run {
    const std::function<int()>& body;
    GMainLoop* loop;
    std::thread thread;
    int status = 0;
  } run{body, g_main_loop_new(nullptr, FALSE), {}};
  // Started from the running loop, which then owns the main context, so that
  // every posted step runs on this thread; the quit is queued to it.
  g_idle_add(
      [](gpointer data) {
        auto* r = static_cast<Run*>(data);
        r->thread = std::thread([r] {
          r->status = r->body();
          // Queued at idle priority, below the default priority of post's steps, so steps already
          // posted run before the loop quits. It cannot run until the outer callback has returned,
          // by which time r->thread is assigned.
          g_idle_add([](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                     r->loop);
        });
        return G_SOURCE_REMOVE;
      },
      &run);
  g_main_loop_run(run.loop);
  // The join comes before status is read, so the worker's write to it is complete.
  run.thread.join();
  g_main_loop_unref(run.loop);
  return run.status;
}

}  // namespace kestrabel::desktop
