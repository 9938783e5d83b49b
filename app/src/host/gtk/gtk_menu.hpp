// The menu bar. Linux has no global application menu, so the window carries
// the same submenus and items: "Parlevo" (About, Hide, Quit), "File" (Close
// Window), "Edit" (Undo, Redo, Cut, Copy, Paste, Select All on the page's text
// fields), "View" (Toggle Full Screen), "Window" (Minimize, Zoom, Close Window).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace lab_plv_desktop::host::gtk {

struct MenuContext {
  GtkWindow* window;
  WebKitWebView* view;
  std::string product_name;
  std::string version;
  std::string description;
};

// Builds the menu bar and installs its keyboard shortcuts on the window.
// `context` must outlive the window.
GtkWidget* build_menu_bar(MenuContext& context);

}  // namespace lab_plv_desktop::host::gtk
