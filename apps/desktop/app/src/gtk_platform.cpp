/*
 * Shows the desktop's file choosers and message boxes, and hands addresses and files to their
 * default applications. Each dialog call blocks in a nested GTK main loop until the user answers,
 * so other main-loop work can run before it returns. Both choosers end in run_chooser, which also
 * releases them, while the boxes come from message_box and are destroyed by the caller. A file
 * path is turned into an address and then takes the same way as any other address.
 */
#include "gtk_platform.hpp"

#include <gio/gio.h>

namespace kestrabel::desktop {

namespace {

GtkMessageType message_type(shell::MessageLevel level) {
  switch (level) {
    case shell::MessageLevel::info:
      return GTK_MESSAGE_INFO;
    case shell::MessageLevel::warning:
      return GTK_MESSAGE_WARNING;
    case shell::MessageLevel::error:
      return GTK_MESSAGE_ERROR;
  }
  // Reached only by a value outside the enumeration; leaving out a default case lets the compiler
  // point at a level that was added but not handled.
  return GTK_MESSAGE_INFO;
}

void add_filters(GtkFileChooser* chooser, const std::vector<shell::FileFilter>& filters) {
  for (const shell::FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // An extension comes without its dot: "pdf" becomes the pattern "*.pdf".
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Runs the chooser and drops the caller's reference to it on either outcome, so `native` must not
// be used afterwards. Cancelling gives nullopt.
std::optional<std::vector<std::filesystem::path>> run_chooser(GtkFileChooserNative* native) {
  std::optional<std::vector<std::filesystem::path>> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // The caller owns both the list and its strings, hence a g_free for each name and then one for
    // the list.
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    for (GSList* l = files; l != nullptr; l = l->next) {
      chosen->emplace_back(static_cast<char*>(l->data));
      g_free(l->data);
    }
    g_slist_free(files);
  }
  g_object_unref(native);
  return chosen;
}

GtkWidget* message_box(GtkWindow* parent, shell::MessageLevel level, GtkButtonsType buttons, const std::string& title,
                       const std::string& text) {
  // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(level), buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (parent == nullptr) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  return dialog;
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> GtkDialogs::open(const shell::OpenOptions& options) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      options.title.c_str(), parent_,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), options.multiple);
  // The default path is taken as a folder here, whereas save splits it into folder and file name.
  if (options.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), options.default_path->c_str());
  add_filters(GTK_FILE_CHOOSER(native), options.filters);
  return run_chooser(native);
}

std::optional<std::filesystem::path> GtkDialogs::save(const shell::SaveOptions& options) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(options.title.c_str(), parent_,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  // The chooser itself asks before an existing file is picked, so callers get a path the user has
  // confirmed.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
  if (options.default_path) {
    // "/a/report.pdf" sets the folder "/a" and the name "report.pdf"; a bare "report.pdf" sets
    // only the name.
    if (options.default_path->has_parent_path()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), options.default_path->parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), options.default_path->filename().c_str());
  }
  add_filters(GTK_FILE_CHOOSER(native), options.filters);
  auto chosen = run_chooser(native);
  if (!chosen || chosen->empty()) return std::nullopt;
  return chosen->front();
}

void GtkDialogs::message(shell::MessageLevel level, const std::string& title, const std::string& text) {
  GtkWidget* dialog = message_box(parent_, level, GTK_BUTTONS_OK, title, text);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run leaves the dialog in existence after the answer, so it has to be destroyed
  // here.
  gtk_widget_destroy(dialog);
}

bool GtkDialogs::confirm(shell::MessageLevel level, const std::string& title, const std::string& text) {
  GtkWidget* dialog = message_box(parent_, level, GTK_BUTTONS_OK_CANCEL, title, text);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Closing the box by other means gives a different response and counts as no.
  return response == GTK_RESPONSE_OK;
}

Result<void> GioLauncher::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // The message is copied out before the error that holds it is freed.
  std::string text = error != nullptr ? error->message : "the system gave no reason";
  if (error != nullptr) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace kestrabel::desktop

namespace kestrabel::desktop {

Result<void> GioLauncher::open_path(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "the path is not absolute";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(text));
  }
  auto opened = open_uri(uri);
  g_free(uri);
  return opened;
}

}  // namespace kestrabel::desktop
