// Native dialogs for the page (open, save, message, ask, confirm) and opening
// addresses in the default browser. All run on the main thread and never block
// it: each answers through its reply once the user has closed the dialog.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

#include "bridge.hpp"
#include "scopes.hpp"

namespace lab_plv_desktop::host::gtk {

// Handles "host:dialog.*" and "host:opener.open"; false for any other name.
// Paths the user picks join `file_scope`.
bool dispatch_window_operation(GtkWindow* parent, FileSystemScope& file_scope, Request& request);

// Hands an http(s) address to the default handler after the opener's scope
// check. Returns the error text, empty on success.
std::string open_in_default_browser(std::string_view url);

}  // namespace lab_plv_desktop::host::gtk
