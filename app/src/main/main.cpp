// The composition root: builds the host with the compiled-in configuration and
// page, registers the set-up hook and the command dispatcher, and runs.
#include <cstdlib>
#include <cstring>

#include "build_config.hpp"
#include "child_process.hpp"
#include "commands.hpp"
#include "host_operations.hpp"
#include "host.hpp"
#include "page_assets.hpp"
#include "task_pool.hpp"
#include "update_runner.hpp"

using namespace lab_plv_desktop;

int main(int argc, char** argv) {
  host::HostOptions options;
  options.product_name = build_config::product_name;
  options.version = build_config::version;
  options.description = build_config::description;
  options.identifier = build_config::identifier;
  options.window.label = "main";
  options.window.title = build_config::product_name;
  options.window.width = 800;
  options.window.height = 600;
  options.window.resizable = true;
  options.assets = embedded_page_assets();
#if PARLEVO_AUTOMATION
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
#else
  // The shipped build reads nothing from its command line.
  (void)argc;
  (void)argv;
#endif

  TaskPool pool;
  CommandDispatcher dispatcher(pool);
  register_commands(dispatcher);
  HostOperations host_operations(pool, options.file_scope,
                                 {options.product_name, options.version, host::host_version(),
                                  std::string(build_config::service_origin)});

  UpdateRunner updates;
  host::HostHandlers handlers;
  handlers.setup = run_setup_hook;
  handlers.started = [&updates](const AppHandle& handle) { updates.start(handle); };
  handlers.command = [&](const AppHandle& handle, Request request) {
    if (request.command == "host:event.emit" && request.args.is_object() &&
        request.args.contains("event") && request.args["event"] == "update-request") {
      updates.start(handle);
    }
    if (host_operations.dispatch(handle, request)) return;
    if (is_host_operation(request.command)) {
      // Groups the page may not use (windows, processes, clipboard, ...) have no operation at all.
      request.reply(Reply::failure("operation not allowed: " + request.command.substr(host_operation_prefix.size())));
      return;
    }
    dispatcher.dispatch(handle, std::move(request));
  };
  handlers.shutdown = [] { stop_running_children(); };
  int status = host::run(options, std::move(handlers));

  // No command is cancelled, but quitting does not wait for one still running.
  if (pool.busy() || updates.running()) std::quick_exit(status);
  return status;
}
