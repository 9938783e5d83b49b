/*
 * Builds a GTK menu bar whose items run plain function pointers against a shared MenuContext, and
 * registers their shortcuts on one accelerator group that the window holds. build_menu_bar creates
 * the group, then each submenu call turns a list of Item rows into a menu plus the titled entry
 * that opens it. A row with no label becomes a separator. When an entry is activated, its stored
 * action receives the context pointer given at connect time, so that context must stay alive as
 * long as the menu can fire.
 */
#include "gtk_menu.hpp"

namespace lab_plv_desktop::host::gtk {
namespace {

using Action = void (*)(MenuContext&);

// One row of a submenu. A key of 0 means no shortcut and the modifiers default to none, so a row
// may give just a label and an action.
struct Item {
  const char* label;  // nullptr for a separator
  Action action;
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// Runs a WebKit editing command on the page, where it acts on whichever element has focus.
void edit(MenuContext& c, const char* command) { webkit_web_view_execute_editing_command(c.view, command); }

void show_about(MenuContext& c) {
  // The properties are name/value pairs ended by nullptr, which GTK needs to find the end of the
  // list.
  gtk_show_about_dialog(c.window, "program-name", c.product_name.c_str(), "version", c.version.c_str(), "comments",
                        c.description.c_str(), "logo-icon-name", "parlevo", nullptr);
}

void toggle_full_screen(MenuContext& c) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(c.window));
  // Before the window is realized there is no GdkWindow whose state can be read, so this case
  // falls through to entering full screen.
  if (window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN)) {
    gtk_window_unfullscreen(c.window);
  } else {
    gtk_window_fullscreen(c.window);
  }
}

void zoom(MenuContext& c) {
  // Zoom toggles between maximized and the window's previous size.
  if (gtk_window_is_maximized(c.window)) {
    gtk_window_unmaximize(c.window);
  } else {
    gtk_window_maximize(c.window);
  }
}

GtkWidget* submenu(MenuContext& context, GtkAccelGroup* accelerators, const char* title,
                   std::initializer_list<Item> items) {
  GtkWidget* menu = gtk_menu_new();
  // Attaching the group lets the menu show each item's shortcut beside its label.
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  for (const Item& item : items) {
    if (!item.label) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* entry = gtk_menu_item_new_with_mnemonic(item.label);
    // A lambda passed to G_CALLBACK cannot capture, so each entry carries its own action as object
    // data, while the context travels as the signal's user data.
    g_object_set_data(G_OBJECT(entry), "parlevo-action", reinterpret_cast<gpointer>(item.action));
    // The unary plus turns the capture-free lambda into a plain function pointer that G_CALLBACK
    // can cast.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto action = reinterpret_cast<Action>(g_object_get_data(G_OBJECT(entry), "parlevo-action"));
                       action(*static_cast<MenuContext*>(data));
                     }),
                     &context);
    // Rows without a key, such as Zoom, get no shortcut. GTK_ACCEL_VISIBLE also shows the shortcut
    // in the menu.
    if (item.key) {
      gtk_widget_add_accelerator(entry, "activate", accelerators, item.key, item.modifiers, GTK_ACCEL_VISIBLE);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  return top;
}

}  // namespace

GtkWidget* build_menu_bar(MenuContext& context) {
  // One group serves every submenu, so all shortcuts work in the window even while no menu is
  // open.
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(context.window, accelerators);
  g_object_unref(accelerators);  // the window holds it

  // These strings must outlive the submenu calls below, which receive only their c_str pointers.
  const std::string about = "About " + context.product_name;
  const std::string hide = "Hide " + context.product_name;
  const std::string quit = "Quit " + context.product_name;
  const auto ctrl = GDK_CONTROL_MASK;
  // Redo shares Z with Undo and differs only by Shift: Ctrl+Z undoes and Ctrl+Shift+Z redoes.
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // Capture-free lambdas convert to Action, so one close and one minimize serve several menus.
  // Quit and both Close Window entries simply close the window, and Hide iconifies it.
  const Action close = [](MenuContext& c) { gtk_window_close(c.window); };
  const Action minimize = [](MenuContext& c) { gtk_window_iconify(c.window); };

  GtkWidget* bar = gtk_menu_bar_new();
  GtkMenuShell* shell = GTK_MENU_SHELL(bar);
  gtk_menu_shell_append(shell, submenu(context, accelerators, context.product_name.c_str(),
                                       {{about.c_str(), show_about},
                                        {nullptr, nullptr},
                                        {hide.c_str(), minimize, GDK_KEY_h, ctrl},
                                        {nullptr, nullptr},
                                        {quit.c_str(), close, GDK_KEY_q, ctrl}}));
  gtk_menu_shell_append(shell, submenu(context, accelerators, "_File", {{"Close Window", close, GDK_KEY_w, ctrl}}));
  gtk_menu_shell_append(
      shell, submenu(context, accelerators, "_Edit",
                     {{"Undo", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_UNDO); }, GDK_KEY_z, ctrl},
                      {"Redo", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_REDO); }, GDK_KEY_z, ctrl_shift},
                      {nullptr, nullptr},
                      {"Cut", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_CUT); }, GDK_KEY_x, ctrl},
                      {"Copy", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_COPY); }, GDK_KEY_c, ctrl},
                      {"Paste", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_PASTE); }, GDK_KEY_v, ctrl},
                      {"Select All", [](MenuContext& c) { edit(c, WEBKIT_EDITING_COMMAND_SELECT_ALL); }, GDK_KEY_a,
                       ctrl}}));
  gtk_menu_shell_append(shell, submenu(context, accelerators, "_View",
                                       {{"Toggle Full Screen", toggle_full_screen, GDK_KEY_F11}}));
  gtk_menu_shell_append(shell, submenu(context, accelerators, "_Window",
                                       {{"Minimize", minimize, GDK_KEY_m, ctrl},
                                        {"Zoom", zoom},
                                        {nullptr, nullptr},
                                        {"Close Window", close}}));
  return bar;
}

}  // namespace lab_plv_desktop::host::gtk
