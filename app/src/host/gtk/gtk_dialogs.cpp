/*
 * Turns page requests named "host:dialog.*" and "host:opener.open" into GTK native dialogs and a
 * browser launch. Each dialog function builds its dialog, moves the Request into a heap
 * PendingDialog and passes that pointer to the "response" signal. The handler takes the pointer
 * back into a unique_ptr, replies once and releases the dialog, so every shown dialog answers
 * exactly once, after the user closes it. Paths picked in a file chooser also join the file scope.
 * The argument readers fall back to defaults when a key is missing or has the wrong type.
 */
#include "gtk_dialogs.hpp"

#include <memory>
#include <string>
#include <vector>

#include "glib_handles.hpp"
#include "host_operations.hpp"

namespace lab_plv_desktop::host::gtk {
namespace {

using nlohmann::json;

// Yields the fallback when the key is absent or not a string, so {"title": 5} gives the default
// title.
std::string text_arg(const json& args, const char* key, std::string fallback = {}) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// True only for the JSON boolean true; a missing key or the string "true" both give false.
bool flag_arg(const json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// Owns a request until its dialog answers.
struct PendingDialog {
  // Moved in from the caller, so the reply can be sent after the showing function has returned.
  Request request;
  // Null for message dialogs, which pick no paths.
  FileSystemScope* file_scope = nullptr;
  bool multiple = false;
  GtkFileChooserNative* chooser = nullptr;
};

// Each object in "filters" becomes one GTK filter; non-object entries and non-string extensions
// are skipped. A name missing from a filter becomes "Files", and the extension "mp3" becomes the
// pattern "*.mp3".
void add_filters(GtkFileChooser* chooser, const json& args) {
  auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const json& filter : *filters) {
    if (!filter.is_object()) continue;
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, text_arg(filter, "name", "Files").c_str());
    if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array()) {
      for (const json& extension : *extensions) {
        if (extension.is_string()) gtk_file_filter_add_pattern(gtk_filter, ("*." + extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

void on_file_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes ownership from the signal, so the PendingDialog is freed however this handler returns.
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  // Stays null on cancel or close, which the page receives as a successful reply with no value.
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item; item = item->next) {
      // GCharPtr frees each filename string that GTK handed over; the list cells themselves are
      // freed below.
      GCharPtr path(static_cast<gchar*>(item->data));
      paths.emplace_back(path.get());
      // Paths join the file scope before the reply goes out.
      pending->file_scope->add_picked(path.get());
    }
    g_slist_free(files);
    // In multiple mode the page gets an array, possibly empty; otherwise the first path, or null
    // if there is none.
    if (pending->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  pending->request.reply(Reply::success(result));
  // Drops the reference that gtk_file_chooser_native_new returned.
  g_object_unref(pending->chooser);
}

void show_file_chooser(GtkWindow* parent, FileSystemScope& file_scope, Request& request, bool save) {
  const json& args = request.args;
  const bool directory = flag_arg(args, "directory");
  // Save takes precedence over "directory", so a save request with directory set still saves a
  // file.
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_arg(args, "title", save ? "Save File" : directory ? "Open Folder" : "Open File");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  auto pending = std::make_unique<PendingDialog>();
  // Multiple selection applies only to open dialogs.
  pending->multiple = !save && flag_arg(args, "multiple");
  gtk_file_chooser_set_select_multiple(files, pending->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  // An existing directory opens the dialog there. For save, another path is split, so
  // "/home/u/a.txt" gives folder "/home/u" and name "a.txt". For open, that file is preselected.
  if (std::string path = text_arg(args, "defaultPath"); !path.empty()) {
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(files, path.c_str());
    } else if (save) {
      GCharPtr base(g_path_get_basename(path.c_str()));
      GCharPtr dir(g_path_get_dirname(path.c_str()));
      gtk_file_chooser_set_current_folder(files, dir.get());
      gtk_file_chooser_set_current_name(files, base.get());
    } else {
      gtk_file_chooser_set_filename(files, path.c_str());
    }
  }
  add_filters(files, args);
  // Must come after every read of `args`: it refers into request.args, which this move empties.
  pending->request = std::move(request);
  pending->file_scope = &file_scope;
  pending->chooser = chooser;
  // release() hands ownership to on_file_chooser_response, which frees it.
  g_signal_connect(chooser, "response", G_CALLBACK(on_file_chooser_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

enum class MessageKind { message, ask, confirm };

void show_message(GtkWindow* parent, Request& request, MessageKind kind) {
  const json& args = request.args;
  const std::string level = text_arg(args, "kind", "info");
  // Error and warning levels apply to any kind; otherwise a plain message is info and ask or
  // confirm is a question.
  GtkMessageType type = level == "error" ? GTK_MESSAGE_ERROR : level == "warning" ? GTK_MESSAGE_WARNING
                        : kind == MessageKind::message ? GTK_MESSAGE_INFO
                                                       : GTK_MESSAGE_QUESTION;
  GtkButtonsType buttons = kind == MessageKind::message ? GTK_BUTTONS_OK
                           : kind == MessageKind::ask   ? GTK_BUTTONS_YES_NO
                                                        : GTK_BUTTONS_OK_CANCEL;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             buttons, "%s", text_arg(args, "message").c_str());
  if (std::string title = text_arg(args, "title"); !title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Built only after the last text_arg call, because the move empties the arguments that `args`
  // refers to.
  auto* pending = new PendingDialog{std::move(request)};
  // The handler below is a captureless lambda, converted with + to a function pointer for
  // G_CALLBACK, so the kind travels as object data.
  g_object_set_data(G_OBJECT(dialog), "parlevo-kind", GINT_TO_POINTER(static_cast<int>(kind)));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
                     auto kind = static_cast<MessageKind>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "parlevo-kind")));
                     // A message answers null. Ask is true only for Yes and confirm only for OK,
                     // so Escape or closing the window gives false.
                     json answer = kind == MessageKind::message ? json(nullptr)
                                   : json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     pending->request.reply(Reply::success(answer));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

}  // namespace

std::string open_in_default_browser(std::string_view url) {
  // A refused address returns url_not_allowed followed by the address itself.
  if (!opener_scope_allows(url)) return std::string(url_not_allowed) + std::string(url);
  GError* raw_error = nullptr;
  if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    // When GLib supplies no error object, "no handler" stands in for the message.
    return std::string("failed to open: ") + (error ? error->message : "no handler");
  }
  return {};
}

// For the dialog commands the request is moved out and answered later, so callers must not touch
// it after true. The opener command is answered before this returns.
bool dispatch_window_operation(GtkWindow* parent, FileSystemScope& file_scope, Request& request) {
  const std::string& name = request.command;
  if (name == "host:dialog.open") {
    show_file_chooser(parent, file_scope, request, false);
  } else if (name == "host:dialog.save") {
    show_file_chooser(parent, file_scope, request, true);
  } else if (name == "host:dialog.message") {
    show_message(parent, request, MessageKind::message);
  } else if (name == "host:dialog.ask") {
    show_message(parent, request, MessageKind::ask);
  } else if (name == "host:dialog.confirm") {
    show_message(parent, request, MessageKind::confirm);
  } else if (name == "host:opener.open") {
    std::string error = open_in_default_browser(text_arg(request.args, "url"));
    request.reply(error.empty() ? Reply::success(nullptr) : Reply::failure(error));
  } else {
    // A false return leaves the request untouched for other handlers.
    return false;
  }
  return true;
}

}  // namespace lab_plv_desktop::host::gtk
