// The host's own operations that the page may call, each within its scope:
// file system, HTTP client, the converter program, events and application
// information. Dialogs and opening addresses need the platform and live in
// the host backend; it shares the file-system scope with these.
//
// Programs: "host:shell.execute" runs the converter to its end and answers
// {code, signal, stdout, stderr}; "host:shell.spawn" starts it and answers an
// id, "host:shell.write" feeds its input, "host:shell.kill" stops it, and its end
// is announced as the event "shell:terminated" {id, code, signal, stdout, stderr}.
//
// The page calls them through reserved bridge names, "host:<group>.<operation>"
// (for example "host:fs.readTextFile"), with one JSON object of arguments.
// Each call gets exactly one reply; a refusal or failure is an error value
// holding the host's error text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "bridge.hpp"
#include "scopes.hpp"
#include "task_pool.hpp"

namespace lab_plv_desktop {

inline constexpr std::string_view host_operation_prefix = "host:";

bool is_host_operation(std::string_view command);

// Thrown by an operation body; its text becomes the error reply.
struct HostError {
  std::string message;
};

// The HTTP client behind "host:http.fetch". `request` is
// {url, method?, headers?: {name: value}, body?: string | [bytes]}; the result is
// {status, headers: {lower-case name: value}, body: text}. Every address,
// redirect targets included, must pass the HTTP scope of `service_origin`.
nlohmann::json http_fetch(std::string_view service_origin, const nlohmann::json& request);

class HostOperations {
 public:
  struct Settings {
    std::string product_name;
    std::string version;
    std::string host_version;
    std::string service_origin;
  };

  HostOperations(TaskPool& pool, std::shared_ptr<FileSystemScope> file_scope, Settings settings)
      : pool_(pool), file_scope_(std::move(file_scope)), settings_(std::move(settings)), spawned_(make_spawned()) {}

  // Takes the request when it names one of the operations here (and then
  // replies exactly once, from a pool worker); leaves it and returns false otherwise.
  bool dispatch(const AppHandle& handle, Request& request);

 private:
  nlohmann::json run(const AppHandle& handle, std::string_view operation, const nlohmann::json& args);
  nlohmann::json run_file_system(const AppHandle& handle, std::string_view operation, const nlohmann::json& args);
  nlohmann::json run_program(const AppHandle& handle, std::string_view operation, const nlohmann::json& args);

  struct SpawnedPrograms;

  static std::shared_ptr<SpawnedPrograms> make_spawned();

  TaskPool& pool_;
  std::shared_ptr<FileSystemScope> file_scope_;
  Settings settings_;
  std::shared_ptr<SpawnedPrograms> spawned_;
};

}  // namespace lab_plv_desktop
