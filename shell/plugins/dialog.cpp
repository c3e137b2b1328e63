// Native file choosers and message boxes. Every file or folder the user
// picks becomes readable through the fs plugin for the rest of the run.
#include <gtk/gtk.h>

#include "../scope.hpp"
#include "plugins.hpp"

namespace shell::plugins {

namespace {

// Shows file choosers and message boxes for page commands and answers each command later, when the
// user responds. chooser and message_box build handlers that check the arguments, create the GTK
// dialog over the calling window (or without a parent when that window is gone) and return at
// once. A heap copy of the invocation travels with the dialog as signal data; the response
// callback frees it, disposes of the dialog and sends the one reply. Bad arguments are answered
// directly, before any dialog exists.
GtkWindow* parent_of(Invocation& inv) {
  Window* w = inv.app->window(inv.origin.window_label);
  return w ? w->gtk() : nullptr;
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    auto name = f.find("name");
    gtk_file_filter_set_name(filter, name != f.end() && name->is_string() ? name->get<std::string>().c_str() : "");
    auto exts = f.find("extensions");
    if (exts == f.end() || !exts->is_array()) {
      gtk_file_chooser_add_filter(chooser, filter);
      continue;
    }
    for (const auto& ext : *exts) {
      if (!ext.is_string()) continue;
      std::string e = ext.get<std::string>();
      // The extension "png" becomes the pattern "*.png"; a lone "*" stays as it is, since "*.*"
      // would miss names without a dot.
      gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    }
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Outlives the handler that makes it: allocated just before the chooser is shown, then owned by
// on_chooser_response, which deletes it on return.
struct ChooserCall {
  Invocation inv;
  bool multiple = false;
  bool save = false;
};

// Answers null on cancel, a list when several files could be picked (even if only one was), and
// otherwise the single path as text.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json list = json::array();
    for (GSList* l = files; l; l = l->next) {
      std::string path = static_cast<char*>(l->data);
      // A picked path joins the file scope as it resolves.
      if (auto r = resolve_path(path); r.ok()) call->inv.app->allow_path(r.value());
      // The page gets the path as the chooser gave it, while the scope takes the resolved form. A
      // path that fails to resolve is still returned, but not added to the scope.
      list.push_back(path);
    }
    // GTK hands over both the list and the strings in it, so both are freed.
    g_slist_free_full(files, g_free);
    if (call->multiple) result = list;
    else if (!list.empty()) result = list[0];
  }
  // Drops the reference that creating the native dialog gave; it is not a widget inside a window,
  // so nothing else would release it.
  g_object_unref(dialog);
  call->inv.reply->ok(std::move(result));
}

PluginCommand chooser(bool save) {
  return [save](Invocation& inv) {
    json options = inv.args.value("options", json::object());
    // An explicit null counts like missing options, so both end with the defaults below.
    if (options.is_null()) options = json::object();
    if (!options.is_object())
      return inv.reply->err("invalid args `options` for command `" + inv.command + "`: expected an object");
    auto directory_arg = field_or<bool>(inv, options, "options", "directory", false);
    auto multiple_arg = field_or<bool>(inv, options, "options", "multiple", false);
    auto title_arg = field_or<std::string>(inv, options, "options", "title", "");
    auto def_arg = field_or<std::string>(inv, options, "options", "defaultPath", "");
    // The pointers are null for arguments that read well, so the first bad one in this order is
    // reported.
    for (const std::string* e : {directory_arg ? nullptr : &directory_arg.error(), multiple_arg ? nullptr : &multiple_arg.error(),
                                 title_arg ? nullptr : &title_arg.error(), def_arg ? nullptr : &def_arg.error()})
      if (e) return inv.reply->err(*e);
    bool directory = directory_arg.value();
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    std::string title = title_arg.value();
    if (title.empty()) title = save ? "Save File" : (directory ? "Open Folder" : "Open File");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent_of(inv), action, save ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // A save has one target and GTK does not allow multiple selection in that mode, so the page's
    // wish is dropped.
    bool multiple = !save && multiple_arg.value();
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options);
    std::string def = def_arg.value();
    if (!def.empty()) {
      if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, def.c_str());
      else if (save) gtk_file_chooser_set_current_name(chooser, def.c_str());
      else gtk_file_chooser_set_filename(chooser, def.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* call = new ChooserCall{inv, multiple, save};
    g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  };
}

PluginCommand message_box(int kind) {  // 0 message, 1 ask (yes/no), 2 confirm (ok/cancel)
  return [kind](Invocation& inv) {
    auto text = arg_string(inv, "message");
    if (!text) return inv.reply->err(text.error());
    auto kind_arg = arg_or<std::string>(inv, "kind", "info");
    if (!kind_arg) return inv.reply->err(kind_arg.error());
    auto title_arg = arg_or<std::string>(inv, "title", "");
    if (!title_arg) return inv.reply->err(title_arg.error());
    std::string level = kind_arg.value();
    // An "error" or "warning" level sets the icon for any of the boxes. Any other level gives a
    // message the info icon, and ask and confirm the question icon.
    GtkMessageType type = level == "error" ? GTK_MESSAGE_ERROR : level == "warning" ? GTK_MESSAGE_WARNING
                          : kind == 0      ? GTK_MESSAGE_INFO
                                           : GTK_MESSAGE_QUESTION;
    GtkButtonsType buttons = kind == 0 ? GTK_BUTTONS_OK : kind == 1 ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL;
    // The text goes in as the argument of "%s", so a percent sign in it, as in "50% done", is not
    // read as a format.
    GtkWidget* d = gtk_message_dialog_new(parent_of(inv), GTK_DIALOG_MODAL, type, buttons, "%s", text.value().c_str());
    // Read again from the arguments so that a missing title, which title_arg gives as its default,
    // leaves the window's title alone.
    if (auto it = inv.args.find("title"); it != inv.args.end() && it->is_string())
      gtk_window_set_title(GTK_WINDOW(d), it->get<std::string>().c_str());
    auto* call = new Invocation(inv);
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                       std::unique_ptr<Invocation> c(static_cast<Invocation*>(data));
                       // No, Cancel and closing the box give other responses, hence false.
                       bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
                       gtk_widget_destroy(GTK_WIDGET(dlg));
                       if (c->command == "plugin:dialog|message") c->reply->ok(nullptr);
                       else c->reply->ok(yes);
                     }),
                     call);
    gtk_widget_show(d);
  };
}

}  // namespace

Plugin dialog() {
  Plugin p;
  p.name = "dialog";
  p.commands["plugin:dialog|open"] = chooser(false);
  p.commands["plugin:dialog|save"] = chooser(true);
  // The response handler compares this exact name to answer null instead of a boolean, so the two
  // texts must change together.
  p.commands["plugin:dialog|message"] = message_box(0);
  p.commands["plugin:dialog|ask"] = message_box(1);
  p.commands["plugin:dialog|confirm"] = message_box(2);
  return p;
}

}  // namespace shell::plugins
