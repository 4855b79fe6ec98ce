// The real window under a virtual display: test pages drive the bridge, the
// asset channel, media playback and the navigation rules, and report back.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "assets.hpp"
#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/shell/asset_channel.hpp"
#include "kestrabel/shell/dialogs.hpp"
#include "kestrabel/shell/launcher.hpp"
#include "gtk_platform.hpp"
#include "main_window.hpp"

namespace kestrabel::desktop {

std::span<const Asset> test_page_assets();

namespace {

namespace fs = std::filesystem;

// Runs the main loop until `done` holds; gives up after `limit` seconds so a
// broken page cannot hang the run.
template <class F>
bool loop_until(F done, guint limit = 60) {
  bool gave_up = false;
  const guint guard = g_timeout_add_seconds(
      limit, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  while (!done() && !gave_up) g_main_context_iteration(nullptr, TRUE);
  if (!gave_up) g_source_remove(guard);
  return !gave_up;
}

// As loop_until, for a condition outside the loop's own sources: it is looked
// at every 50 ms.
template <class F>
bool poll_until(F done, guint limit = 60) {
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool held = loop_until(done, limit);
  g_source_remove(tick);
  return held;
}

// The page's results, or null.
json::Value results_of(const core::Args& args) {
  auto results = args.optional<json::Value>("results");
  return results && *results ? **results : json::Value();
}

// Answers the test page: its fixture paths, app_version, and its report.
class TestDispatcher final : public core::Dispatcher {
 public:
  explicit TestDispatcher(std::string fixture) : core::Dispatcher(core::AppStates{}) {
    add({
        {"fixture", core::Runs::main,
         [text = std::move(fixture)](core::AppStates&, const core::Args&) { return core::Answer::value(text); }},
        {"app_version", core::Runs::main,
         [](core::AppStates&, const core::Args&) { return core::Answer::value("\"1.0.3\""); }},
        {"report", core::Runs::main,
         [this](core::AppStates&, const core::Args& args) {
           report = results_of(args);
           return core::Answer::null();
         }},
    });
  }
  std::optional<json::Value> report;
};

// The report's `key`, or all of it for the empty key.
std::string result(const json::Value& report, std::string_view key) {
  const json::Value* v = key.empty() ? &report : report.find(key);
  if (v == nullptr) return "(missing)";
  if (v->is_string()) return v->as_string();
  json::Writer w;
  w.value(*v);
  return w.take();
}

// Whether a local storage database below `state` holds `key`, as a reader
// other than WebKit sees it.
bool local_storage_holds(const fs::path& state, const std::string& key) {
  std::error_code error;
  for (fs::recursive_directory_iterator at(state, error), end; !error && at != end; at.increment(error)) {
    const fs::path& path = at->path();
    if (path.string().find("localstorage") == std::string::npos || !at->is_regular_file(error) ||
        path.filename().string().find('-') != std::string::npos) {
      continue;
    }
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT 1 FROM ItemTable WHERE key = ?1", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(statement) == SQLITE_ROW;
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    if (found) return true;
  }
  return false;
}

TEST(Window, ThePageReachesCommandsAndFilesOnlyAsAllowed) {
  char pattern[] = "/tmp/kestrabel-window-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path data = root / "data" / "com.kestrabel.desktop";
  fs::create_directories(data);
  std::ofstream(data / "instance.json") << "{\"name\":\"\",\"id\":\"x\"}";
  const fs::path picture = root / "pictures" / "a b.png";
  fs::create_directories(picture.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, picture.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  const fs::path wav = root / "sound.wav";
  {
    std::ofstream out(wav, std::ios::binary);
    out << "RIFF" << std::string("\x24\x10\x00\x00", 4) << "WAVEfmt " << std::string("\x10\0\0\0\1\0\1\0", 8)
        << std::string("\x40\x1f\0\0\x80\x3e\0\0\2\0\x10\0", 12) << "data" << std::string("\x00\x10\x00\x00", 4)
        << std::string(4096, '\0');
  }

  json::Writer fixture;
  fixture.begin_object();
  fixture.member("instance", (data / "instance.json").string());
  fixture.member("picture", picture.string());
  fixture.member("wav", wav.string());
  fixture.end_object();
  const std::string fixture_text = fixture.take();
  TestDispatcher dispatcher(fixture_text);
  shell::FakeLauncher launcher;
  shell::FakeDialogs dialogs;
  dialogs.confirm_answer = true;
  dialogs.open_answer = std::vector<fs::path>{"/a/one.png", "/b/two words.pdf"};
  std::vector<std::string> refused;
  auto window = std::make_unique<MainWindow>(
      WindowOptions{test_page_assets(), data, root / "state", [&](const std::string& uri) { refused.push_back(uri); }},
      launcher, dialogs);
  window->set_dispatcher(&dispatcher);
  window->emit("probe", "{\"n\":7}");  // before the page exists: waits for it
  window->show();
  window->load();
  ASSERT_TRUE(loop_until([&] { return dispatcher.report.has_value(); })) << "the test page never reported";

  const json::Value& report = *dispatcher.report;
  EXPECT_EQ(result(report, "event"), "7");
  EXPECT_EQ(result(report, "known"), "1.0.3");
  EXPECT_EQ(result(report, "unknown"), "string: command no_such_command not found");
  EXPECT_EQ(result(report, "instance"), "failed");
  EXPECT_EQ(result(report, "instance_fetch"), "failed");
  EXPECT_EQ(result(report, "picture"), "loaded");
  EXPECT_EQ(result(report, "range"), "206 100 bytes 0-99/4140");
  EXPECT_EQ(result(report, "storage"), "open");

  // A navigation away is refused; a web address goes to the launcher.
  const char* away = "location.href = 'https://outside.invalid/page';";
  webkit_web_view_evaluate_javascript(window->view(), away, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(loop_until([&] { return !launcher.opened().empty(); }));
  EXPECT_EQ(launcher.opened(), (std::vector<std::string>{"https://outside.invalid/page"}));
  EXPECT_EQ(refused, (std::vector<std::string>{"https://outside.invalid/page"}));
  EXPECT_TRUE(shell::is_page_address(webkit_web_view_get_uri(window->view())));

  EXPECT_EQ(result(report, "stored_before"), "null");
  EXPECT_EQ(result(report, "confirm"), "true");
  EXPECT_EQ(result(report, "open"), R"(["/a/one.png","/b/two words.pdf"])");
  EXPECT_EQ(result(report, "title"), "null");
  EXPECT_STREQ(gtk_window_get_title(window->window()), "Chairs · Kestrabel");
  ASSERT_GE(dialogs.shown().size(), 2u);
  EXPECT_EQ(dialogs.shown()[0].kind, "confirm");
  EXPECT_EQ(dialogs.shown()[0].text, "Remove it?");
  EXPECT_EQ(dialogs.shown()[0].level, shell::MessageLevel::warning);
  EXPECT_EQ(dialogs.shown()[1].kind, "open");

  // A file (as a drop would bring it) never replaces the page.
  refused.clear();
  webkit_web_view_load_uri(window->view(), "file:///etc/hostname");
  ASSERT_TRUE(loop_until([&] { return !refused.empty(); }));
  EXPECT_EQ(refused, (std::vector<std::string>{"file:///etc/hostname"}));
  EXPECT_TRUE(shell::is_page_address(webkit_web_view_get_uri(window->view())));
  EXPECT_EQ(launcher.opened().size(), 1u);  // only web addresses go to the browser
  // WebKit writes local storage to its database a moment after the page sets
  // it; closing first can lose it. Wait until another reader sees the item.
  ASSERT_TRUE(poll_until([&] { return local_storage_holds(root / "state", "kestrabel.sidebar"); }, 30))
      << "the page's local storage never reached its database";
  window.reset();

  // The page's storage outlives its window: a second start reads it back.
  TestDispatcher again(fixture_text);
  {
    MainWindow second(WindowOptions{test_page_assets(), data, root / "state", nullptr}, launcher, dialogs);
    second.set_dispatcher(&again);
    second.emit("probe", "{\"n\":8}");
    second.show();
    second.load();
    ASSERT_TRUE(loop_until([&] { return again.report.has_value(); }));
  }
  EXPECT_EQ(result(*again.report, "stored_before"), "open");

  std::error_code ec;
  fs::remove_all(root, ec);
}

// Runs a command to its end: xdotool only hands the X server its events, the
// loop that receives them runs afterwards.
bool run_to_end(std::vector<std::string> all) {
  std::vector<gchar*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

// Sets the flag when the signal comes, letting its other handlers run.
gboolean mark(GtkWidget*, GdkEvent*, gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return FALSE;
}

void offer_two_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/one%20a.png", "file:///home/ann/two.wav", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

TEST(Window, DroppedFilesReachThePageWithTheirFullPaths) {
  // The page records every "drop" event and reports the first one.
  class DropDispatcher final : public core::Dispatcher {
   public:
    DropDispatcher() : core::Dispatcher(core::AppStates{}) {
      add({
          {"fixture", core::Runs::main,
           [](core::AppStates&, const core::Args&) { return core::Answer::value("{\"drop\":true}"); }},
          {"report", core::Runs::main,
           [this](core::AppStates&, const core::Args& args) {
             if (auto results = args.optional<json::Value>("results"); results && *results) report = **results;
             return core::Answer::null();
           }},
      });
    }
    std::optional<json::Value> report;
  } dispatcher;
  shell::FakeLauncher launcher;
  shell::FakeDialogs dialogs;
  std::vector<std::string> refused;
  MainWindow window(
      WindowOptions{test_page_assets(), "/nonexistent", std::nullopt, [&](const std::string& u) { refused.push_back(u); }},
      launcher, dialogs);
  window.set_dispatcher(&dispatcher);
  gtk_window_move(window.window(), 400, 0);
  gtk_window_resize(window.window(), 600, 400);
  window.show();
  window.load();

  // A source window offering two files.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(source), 0, 0);
  gtk_window_resize(GTK_WINDOW(source), 200, 200);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_two_files), nullptr);

  // Each step of the drag waits for what the step before made happen, so a
  // busy machine only makes it slower.
  bool source_mapped = false, page_mapped = false, entered = false, pressed = false;
  GdkDragContext* drag = nullptr;
  gtk_widget_add_events(box, GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(source, "map-event", G_CALLBACK(mark), &source_mapped);
  g_signal_connect(window.window(), "map-event", G_CALLBACK(mark), &page_mapped);
  g_signal_connect(box, "enter-notify-event", G_CALLBACK(mark), &entered);
  g_signal_connect(box, "button-press-event", G_CALLBACK(mark), &pressed);
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer at) {
                     *static_cast<GdkDragContext**>(at) = context;
                   }),
                   &drag);
  gtk_widget_show_all(source);
  ASSERT_TRUE(loop_until([&] { return webkit_web_view_get_estimated_load_progress(window.view()) >= 1.0; }));
  ASSERT_TRUE(loop_until([&] { return source_mapped && (page_mapped || gtk_widget_get_mapped(GTK_WIDGET(window.window()))); }));

  // The pointer, driven from outside: onto the source, press, move past the
  // drag threshold, onto the page, release.
  const auto pointer = [](std::vector<std::string> steps) {
    steps.insert(steps.begin(), "xdotool");
    return run_to_end(std::move(steps));
  };
  ASSERT_TRUE(pointer({"mousemove", "100", "100"}));
  ASSERT_TRUE(loop_until([&] { return entered; })) << "the pointer never entered the source";
  ASSERT_TRUE(pointer({"mousedown", "1"}));
  ASSERT_TRUE(loop_until([&] { return pressed; })) << "the source never saw the press";
  ASSERT_TRUE(pointer({"mousemove", "150", "110"}));
  ASSERT_TRUE(loop_until([&] { return drag != nullptr; })) << "no drag began";
  // The page accepts the drop once its web process has answered the motion.
  ASSERT_TRUE(pointer({"mousemove", "500", "120", "mousemove", "650", "130"}));
  ASSERT_TRUE(loop_until([&] { return gdk_drag_context_get_selected_action(drag) != 0; }))
      << "the page never accepted the drag";
  ASSERT_TRUE(pointer({"mouseup", "1"}));
  ASSERT_TRUE(loop_until([&] { return dispatcher.report.has_value(); })) << "no drop reached the page";
  EXPECT_EQ(result(*dispatcher.report, "drop"), R"({"kind":"drop","paths":["/tmp/one a.png","/home/ann/two.wav"]})");
  EXPECT_TRUE(refused.empty());
  EXPECT_TRUE(shell::is_page_address(webkit_web_view_get_uri(window.view())));
  gtk_widget_destroy(source);
}

// Makes a media file with ffmpeg from its generated sources.
bool make_media(const fs::path& out, std::vector<std::string> args) {
  std::vector<std::string> all{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out.string());
  std::vector<gchar*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  gint status = 0;
  return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                      nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

// A snapshot of what the view shows.
cairo_surface_t* snapshot(WebKitWebView* view) {
  struct Taken {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } taken;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* t = static_cast<Taken*>(data);
        t->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        t->done = true;
      },
      &taken);
  loop_until([&] { return taken.done; });
  return taken.surface;
}

// How many different colours the rectangle [x, y, width, height] of the
// picture holds: one for an empty frame, many for a test picture.
std::size_t colours_in(cairo_surface_t* surface, const json::Value& rect) {
  const auto& r = rect.as_array();
  const auto at = [&](std::size_t i) { return static_cast<int>(r[i].as_number()); };
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const unsigned char* bytes = cairo_image_surface_get_data(surface);
  std::set<std::uint32_t> colours;
  for (int y = std::max(0, at(1)); y < std::min(h, at(1) + at(3)); ++y) {
    for (int x = std::max(0, at(0)); x < std::min(w, at(0) + at(2)); ++x) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, bytes + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
      colours.insert(pixel & 0xffffffu);
    }
  }
  return colours.size();
}

TEST(Window, MediaPlaysThroughTheAssetChannel) {
  char pattern[] = "/tmp/kestrabel-media-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path data = root / "data" / "com.kestrabel.desktop";
  fs::create_directories(data);
  // Over 4 MiB: 6 s of 96 kHz stereo in 32-bit samples.
  const fs::path long_take = root / "long take.wav";
  ASSERT_TRUE(make_media(long_take, {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=96000:duration=6", "-ac",
                                     "2", "-c:a", "pcm_s32le"}));
  const fs::path take = root / "take.m4a";
  ASSERT_TRUE(make_media(take, {"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "aac"}));
  const std::vector<std::string> clip_sources{"-f",     "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                                              "-f",     "lavfi", "-i", "sine=frequency=550:duration=4",
                                              "-shortest"};
  auto with = [&](std::vector<std::string> codecs) {
    std::vector<std::string> all = clip_sources;
    all.insert(all.end(), codecs.begin(), codecs.end());
    return all;
  };
  const fs::path webm = root / "clip.webm";
  ASSERT_TRUE(make_media(webm, with({"-c:v", "libvpx", "-b:v", "1M", "-c:a", "libvorbis"})));
  const fs::path mp4 = root / "clip.mp4";
  ASSERT_TRUE(make_media(mp4, with({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"})));
  fs::copy_file(take, data / "take.json");
  fs::copy_file(take, root / "take.json");
  const std::uint64_t long_size = fs::file_size(long_take);
  ASSERT_GT(long_size, 4u * 1024 * 1024);

  json::Writer fixture;
  fixture.begin_object();
  fixture.member("long", long_take.string());
  fixture.member("take", take.string());
  fixture.member("webm", webm.string());
  fixture.member("mp4", mp4.string());
  fixture.member("refused", (data / "take.json").string());
  fixture.member("served", (root / "take.json").string());
  fixture.end_object();
  TestDispatcher dispatcher(fixture.take());
  shell::FakeLauncher launcher;
  shell::FakeDialogs dialogs;
  std::vector<std::string> refused;
  MainWindow window(
      WindowOptions{test_page_assets(), data, std::nullopt, [&](const std::string& uri) { refused.push_back(uri); }},
      launcher, dialogs);
  window.set_dispatcher(&dispatcher);
  gtk_window_resize(window.window(), 800, 600);
  window.show();
  webkit_web_view_load_uri(window.view(), "kestrabel://localhost/media.html");
  const bool reported =
      loop_until([&] { return dispatcher.report && dispatcher.report->find("done") != nullptr; }, 150);
  ASSERT_TRUE(dispatcher.report.has_value()) << "the media page never reported";
  const json::Value& report = *dispatcher.report;
  ASSERT_TRUE(reported) << "the media page stalled after " << result(report, "");
  const std::string size = std::to_string(long_size);
  EXPECT_EQ(result(report, "long_range"),
            "206 4194304 bytes 0-4194303/" + size);  // one answer holds at most 4 MiB
  EXPECT_EQ(result(report, "long_end"), "ended");
  EXPECT_EQ(result(report, "long_seek"), "in the last second, then ended");
  EXPECT_EQ(result(report, "refused"), "error 4");
  EXPECT_EQ(result(report, "served"), "loaded");
  EXPECT_EQ(result(report, "take"), "advanced");
  EXPECT_EQ(result(report, "webm"), "advanced");
  EXPECT_EQ(result(report, "mp4"), "advanced");
  EXPECT_EQ(result(report, "gain"), "sound");
  EXPECT_TRUE(refused.empty());

  // Each paused clip shows its frame. The frame reaches the screen a moment
  // after "pause" (later on a busy machine): take pictures until both frames
  // are there, a guard of 60 s stopping a hung run.
  const json::Value* clips = report.find("clips");
  ASSERT_TRUE(clips != nullptr && clips->is_array() && clips->as_array().size() == 2u);
  const auto framed = [&](cairo_surface_t* taken) {
    return colours_in(taken, clips->as_array()[0]) > 16u && colours_in(taken, clips->as_array()[1]) > 16u;
  };
  const gint64 until = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  cairo_surface_t* shot = snapshot(window.view());
  ASSERT_NE(shot, nullptr);
  while (!framed(shot) && g_get_monotonic_time() < until) {
    cairo_surface_destroy(shot);
    shot = snapshot(window.view());
    ASSERT_NE(shot, nullptr);
  }
  const fs::path shots = fs::read_symlink("/proc/self/exe").parent_path() / "screenshots";
  fs::create_directories(shots);
  EXPECT_EQ(cairo_surface_write_to_png(shot, (shots / "window-media.png").c_str()), CAIRO_STATUS_SUCCESS);
  EXPECT_GT(colours_in(shot, clips->as_array()[0]), 16u) << "no frame of the WebM clip";
  EXPECT_GT(colours_in(shot, clips->as_array()[1]), 16u) << "no frame of the MP4 clip";
  cairo_surface_destroy(shot);

  EXPECT_EQ(result(report, "console"), "[]") << "the page's console";

  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(GioLauncher, HandsAWebAddressToTheDefaultBrowser) {
  // A recording "browser" registered as the default for https in fresh XDG
  // folders (set in main, before GIO reads them).
  const fs::path data = g_getenv("XDG_DATA_HOME");
  const fs::path record = data / "opened.txt";
  EXPECT_TRUE(GioLauncher().open_uri("https://example.test/download").ok());
  ASSERT_TRUE(loop_until([&] {
    std::ifstream in(record);
    std::string line;
    return std::getline(in, line) && line == "https://example.test/download";
  }));
}

TEST(GioLauncher, ReportsTheSystemsRefusal) {
  GioLauncher launcher;
  auto opened = launcher.open_uri("kestrabel-no-handler:x");
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().empty());
}

}  // namespace
}  // namespace kestrabel::desktop

namespace {

// Fresh XDG folders with a recorder as the default handler of https
// addresses: it appends each address it is given to opened.txt.
void use_recording_browser() {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/kestrabel-xdg-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  const fs::path data = root / "data";
  const fs::path config = root / "config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  const fs::path script = root / "record.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (data / "opened.txt").string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data / "applications" / "kestrabel-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=kestrabel-recorder.desktop\n";
  g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  use_recording_browser();
  // Media play on a sink that needs no sound device (the web processes
  // inherit this).
  g_setenv("GST_PLUGIN_FEATURE_RANK", "fakeaudiosink:MAX", TRUE);
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
