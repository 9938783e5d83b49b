// The desktop host: one window showing the page from the private origin, the
// page-side interface `window.__PARLEVO__`, the command bridge into the
// backend, and the event loop. Each platform implements run() in its own
// folder (gtk/ for Linux); the rest of the app sees only this header.
#pragma once

#include <functional>
#include <string>

#include "app_handle.hpp"
#include "bridge.hpp"
#include "page_assets.hpp"
#include "scopes.hpp"

namespace lab_plv_desktop::host {

// The private origin the page is served from.
inline constexpr std::string_view page_scheme = "parlevo";
inline constexpr std::string_view page_origin = "parlevo://localhost";

struct WindowOptions {
  std::string label = "main";
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  bool resizable = true;
};

struct HostOptions {
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;
  WindowOptions window;
  PageAssets assets;
  // Shared with the file-system operations: files the user picks in a dialog join it.
  std::shared_ptr<FileSystemScope> file_scope = std::make_shared<FileSystemScope>();
  // Test builds only: lets WebDriver (WebKitWebDriver) create and drive the window.
  bool automation = false;
};

struct HostHandlers {
  // Runs once on the main thread after the window exists and before the page
  // can issue a command. Returning false ends start-up with a failure status.
  std::function<bool(const AppHandle&)> setup;
  // Every page request except the host's dialogs and opener, which the
  // backend answers itself. Called on the main thread; must reply exactly once
  // through request.reply, from any thread.
  std::function<void(const AppHandle&, Request)> command;
  // Runs on the main thread once the event loop has ended.
  std::function<void()> shutdown;
  // Runs on the main thread once, after the set-up hook succeeded.
  std::function<void(const AppHandle&)> started;
};

// The name and version of the web view under the host, e.g. "WebKitGTK 2.50.6".
std::string host_version();

// Asks a yes/no question in a native dialog attached to the window and waits
// for the answer. Call from any thread but the main one; false when the window
// is gone or closes meanwhile.
bool ask_yes_no(const std::string& title, const std::string& message);

// Runs the host on the calling thread, which becomes the main (GUI) thread,
// until the user quits. Returns the process exit status.
int run(const HostOptions& options, HostHandlers handlers);

}  // namespace lab_plv_desktop::host
