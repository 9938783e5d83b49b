/*
 * Carries out prefixed host operations: file access confined by the file scope under the data
 * directory, HTTP requests checked by the HTTP scope, starting the audio converter, application
 * metadata and event emission. HostOperations::dispatch claims matching requests and runs each on
 * the task pool, where run() routes by operation family. Each handler returns a JSON value, and a
 * thrown exception becomes the failure reply. Programs started by shell.spawn stay in
 * SpawnedPrograms under integer ids so that later write and kill requests can reach them, while
 * one detached thread per program waits for it and emits its exit.
 */
#include "host_operations.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "child_process.hpp"
#include "curl_handles.hpp"
#include "data_paths.hpp"
#include "utf8.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns a reference into args, so the result is valid only while args lives. A missing or
// non-string member throws HostError.
const std::string& string_arg(const json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) throw HostError{std::string("missing or invalid argument: ") + key};
  return found->get_ref<const std::string&>();
}

// A missing, non-boolean or false member all read as false.
bool bool_arg(const json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_boolean() && found->get<bool>();
}

// Text is its UTF-8 bytes; an array holds byte values 0-255.
std::string bytes_arg(const json& args, const char* key) {
  // A missing member is an empty byte string; the array [0, 255] gives the two bytes 0x00 and
  // 0xFF.
  auto found = args.find(key);
  if (found == args.end()) return {};
  if (found->is_string()) return found->get<std::string>();
  if (!found->is_array()) throw HostError{std::string("invalid argument: ") + key};
  std::string bytes;
  bytes.reserve(found->size());
  for (const json& value : *found) {
    // Every element must be an integer from 0 to 255. One bad element, such as 256, -1 or 1.5,
    // fails the whole argument.
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255) {
      throw HostError{std::string("invalid argument: ") + key};
    }
    bytes.push_back(static_cast<char>(value.get<std::int64_t>()));
  }
  return bytes;
}

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Both an unopenable file and a read error throw, so an empty result is an empty file and not a
  // silent failure.
  if (!in) throw HostError{"failed to read file: " + path.string()};
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw HostError{"failed to read file: " + path.string()};
  return bytes;
}

void check(const std::error_code& error, const std::string& what) {
  if (error) throw HostError{what + ": " + error.message()};
}

// libcurl callbacks collecting the response.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  // Returning the full count tells libcurl every byte was taken; a smaller count makes it abort
  // the transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<json*>(user);
  std::string_view line(data, size * count);
  // Each status line starts a fresh object, so only the headers of the last response are kept.
  if (line.rfind("HTTP/", 0) == 0) {
    *headers = json::object();  // a new response (after a redirect or 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Names are lower-cased, so lookups do not depend on the server's spelling.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    auto& slot = (*headers)[name];
    // A repeated header is joined with a comma: "Vary: a" then "Vary: b" give "a, b".
    slot = slot.is_string() ? slot.get<std::string>() + ", " + std::string(value) : std::string(value);
  }
  return size * count;
}


// A missing list is empty. A non-array value, or any non-string element, throws.
std::vector<std::string> string_list_arg(const json& args, const char* key) {
  std::vector<std::string> list;
  auto found = args.find(key);
  if (found == args.end()) return list;
  if (!found->is_array()) throw HostError{std::string("invalid argument: ") + key};
  for (const json& value : *found) {
    if (!value.is_string()) throw HostError{std::string("invalid argument: ") + key};
    list.push_back(value.get<std::string>());
  }
  return list;
}

json exit_json(const ChildOutput& output) {
  auto text = [](const std::string& bytes) {
    // Child output is raw bytes: dumping with the replace handler turns invalid UTF-8 into U+FFFD,
    // and parsing back yields a valid UTF-8 string.
    return json::parse(json(bytes).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
  };
  // code is null when it is negative, which covers a child ended by a signal and a lost status.
  // signal is null unless a signal ended the child.
  return json{{"code", output.status.code < 0 ? json(nullptr) : json(output.status.code)},
              {"signal", output.status.signal == 0 ? json(nullptr) : json(output.status.signal)},
              {"stdout", text(output.output)},
              {"stderr", text(output.error_output)}};
}

}  // namespace

struct HostOperations::SpawnedPrograms {
  std::mutex mutex;
  // Ids start at 1 and only grow, so no id is reused while this object lives.
  std::int64_t next_id = 1;
  std::map<std::int64_t, std::shared_ptr<ChildProcess>> running;

  // Throws when id is missing, is not an integer, or names no running program. The returned shared
  // pointer keeps the ChildProcess alive after the lock is released, even if its waiting thread
  // erases the entry meanwhile.
  std::shared_ptr<ChildProcess> find(const json& args) {
    auto id = args.find("id");
    if (id == args.end() || !id->is_number_integer()) throw HostError{"missing or invalid argument: id"};
    std::lock_guard lock(mutex);
    auto found = running.find(id->get<std::int64_t>());
    if (found == running.end()) throw HostError{"no such program: " + id->dump()};
    return found->second;
  }
};

// Held by shared pointer because each detached waiting thread keeps its own copy.
std::shared_ptr<HostOperations::SpawnedPrograms> HostOperations::make_spawned() {
  return std::make_shared<SpawnedPrograms>();
}

// Only a prefix test; dispatch() also requires a known operation family after the prefix.
bool is_host_operation(std::string_view command) { return command.rfind(host_operation_prefix, 0) == 0; }

json http_fetch(std::string_view service_origin, const json& request) {
  std::string url = string_arg(request, "url");
  // A missing or non-string method means GET.
  std::string method = request.contains("method") && request["method"].is_string() ? request["method"].get<std::string>()
                                                                                      : "GET";
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
  // After upper-casing only letters A-Z are allowed, so "post" becomes POST and "GET /x" is
  // refused.
  if (method.empty() || method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    throw HostError{"invalid method: " + method};
  }
  std::string body = bytes_arg(request, "body");
  CurlSlist header_list;
  if (auto headers = request.find("headers"); headers != request.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      // Non-string header values are skipped without an error.
      if (!value.is_string()) continue;
      std::string line = name + ": " + value.get<std::string>();
      // A CR or LF would start another header line, so a header containing one is refused.
      if (line.find_first_of("\r\n") != std::string::npos) throw HostError{"invalid header: " + name};
      header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
    }
  }
  if (!curl_ready()) throw HostError{"http client unavailable"};

  // Redirects are followed here rather than by libcurl so that every target is
  // checked against the scope before anything is sent to it.
  for (int redirects = 0; redirects <= 10; ++redirects) {
    // The loop allows 11 requests: the first plus up to 10 redirects. Every target must pass the
    // scope check, and the address the check returns is the one requested.
    auto allowed = http_scope_allows(service_origin, url);
    if (!allowed) throw HostError{std::string(url_not_allowed) + url};

    CurlEasy curl(curl_easy_init());
    if (!curl) throw HostError{"http client unavailable"};
    std::string response_body;
    json response_headers = json::object();
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, allowed->c_str());
    // Only http and https may be used, whatever scheme the address names.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals, which it requires when handles are used from several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response_body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response_headers);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    // GET and HEAD send no body, and HEAD also reads none. Every other method sends body, even
    // when it is empty.
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      // libcurl does not copy POSTFIELDS data, so body must stay unchanged until curl_easy_perform
      // returns.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) throw HostError{std::string("http request failed: ") + curl_easy_strerror(result)};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // location belongs to the handle and goes away with it at the end of this pass, so it is
    // copied into url first.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    // A 3xx response without a Location header is returned to the caller like any other response.
    if (status >= 300 && status < 400 && location) {
      url = location;
      // 301, 302 and 303 turn any method other than GET or HEAD into GET and drop the body; 307
      // and 308 keep both. A POST answered by 303 is retried as a GET with no body.
      if (status == 301 || status == 302 || status == 303) {
        if (method != "GET" && method != "HEAD") method = "GET";
        body.clear();
      }
      continue;
    }
    // A body that is not valid UTF-8 has its invalid bytes replaced by U+FFFD, so binary responses
    // arrive altered.
    std::string text = is_valid_utf8(response_body) ? std::move(response_body) : [&] {
      std::string quoted = json(response_body).dump(-1, ' ', false, json::error_handler_t::replace);
      return json::parse(quoted).get<std::string>();
    }();
    return json{{"status", status}, {"headers", std::move(response_headers)}, {"body", std::move(text)}};
  }
  // Reached when the eleventh request is still answered with a redirect.
  throw HostError{"http request failed: too many redirects"};
}

bool HostOperations::dispatch(const AppHandle& handle, Request& request) {
  // Returning false leaves request untouched for other handlers; request is moved into the task
  // only when this returns true.
  if (!is_host_operation(request.command)) return false;
  std::string operation = request.command.substr(host_operation_prefix.size());
  // Only these families are claimed, and any other name under the prefix returns false.
  static constexpr std::string_view ours[] = {"fs.", "http.", "app.", "shell.", "event.emit"};
  if (std::none_of(std::begin(ours), std::end(ours),
                   [&](std::string_view prefix) { return operation.rfind(prefix, 0) == 0; })) {
    return false;
  }
  // The task captures this, so the HostOperations object must outlive every submitted task.
  pool_.submit([this, handle, operation = std::move(operation), request = std::move(request)]() mutable {
    Reply reply;
    try {
      // Non-object args become an empty object, so the handlers' lookups never see an array or
      // scalar.
      reply = Reply::success(run(handle, operation, request.args.is_object() ? request.args : json::object()));
    } catch (const HostError& error) {
      // Either way the request gets exactly one reply, a failure carrying the message.
      reply = Reply::failure(error.message);
    } catch (const std::exception& error) {
      reply = Reply::failure(std::string(error.what()));
    }
    request.reply(std::move(reply));
  });
  return true;
}

json HostOperations::run(const AppHandle& handle, std::string_view operation, const json& args) {
  // substr drops the family prefix, so "fs.readDir" reaches run_file_system as "readDir".
  if (operation.rfind("fs.", 0) == 0) return run_file_system(handle, operation.substr(3), args);
  if (operation == "http.fetch") return http_fetch(settings_.service_origin, args);
  if (operation.rfind("shell.", 0) == 0) return run_program(handle, operation.substr(6), args);
  if (operation == "app.getName") return settings_.product_name;
  if (operation == "app.getVersion") return settings_.version;
  if (operation == "app.getHostVersion") return settings_.host_version;
  if (operation == "event.emit") {
    // A missing payload is sent as null.
    handle.emit(string_arg(args, "event"), args.contains("payload") ? args["payload"] : json());
    return nullptr;
  }
  // Reached for names inside a claimed family that match nothing, such as app.quit.
  throw HostError{"unknown host operation: " + std::string(operation)};
}

json HostOperations::run_program(const AppHandle& handle, std::string_view operation, const json& args) {
  if (operation == "write") {
    // write fails when the program's input is closed or the program has stopped reading.
    if (!spawned_->find(args)->write_input(bytes_arg(args, "data"))) throw HostError{"failed to write to program"};
    return nullptr;
  }
  if (operation == "kill") {
    spawned_->find(args)->kill();
    return nullptr;
  }
  if (operation != "execute" && operation != "spawn") throw HostError{"unknown host operation: shell." + std::string(operation)};

  const std::string& program = string_arg(args, "program");
  // program is checked against the shell scope, but the file started is always ffmpeg beside the
  // executable, whatever program names.
  if (!shell_scope_allows(program)) throw HostError{std::string(program_not_allowed) + program};
  auto path = program_beside_executable("ffmpeg");
  if (!path) throw HostError{"failed to find program: " + program};
  std::vector<std::string> arguments = string_list_arg(args, "args");
  std::error_code error;
  if (operation == "execute") {
    // execute blocks this pool worker until the program ends and both of its output streams close.
    auto output = lab_plv_desktop::run_program(*path, arguments, error);
    if (!output) throw HostError{"failed to run program: " + error.message()};
    return exit_json(*output);
  }

  // spawn keeps the program's input open so that later shell.write requests can feed it.
  auto child = ChildProcess::start(*path, arguments, error, /*keep_input_open=*/true);
  if (!child) throw HostError{"failed to run program: " + error.message()};
  auto process = std::make_shared<ChildProcess>(std::move(*child));
  std::int64_t id;
  {
    // The entry is added before the waiting thread starts, so that thread's erase always comes
    // after it.
    std::lock_guard lock(spawned_->mutex);
    id = spawned_->next_id++;
    spawned_->running.emplace(id, process);
  }
  // The blocking side: one thread per running program collects its output
  // until it ends (or is stopped when the application quits).
  std::thread([spawned = spawned_, process, id, handle] {
    // Returns when the program ends on its own, after shell.kill, or when stop_running_children
    // ends it at quit.
    ChildOutput output = process->wait_with_output();
    {
      std::lock_guard lock(spawned->mutex);
      spawned->running.erase(id);
    }
    json payload = exit_json(output);
    payload["id"] = id;
    // The payload is exit_json's object plus the id, for example
    // {"code":0,"signal":null,"stdout":"","stderr":"","id":1}.
    handle.emit("shell:terminated", payload);
  }).detach();
  // The caller receives only the id, and the output arrives later with the shell:terminated event.
  return id;
}

json HostOperations::run_file_system(const AppHandle& handle, std::string_view operation, const json& args) {
  // Without a data directory every path is refused.
  auto data_dir = app_data_dir(handle);
  auto scoped = [&](const char* key) {
    const std::string& path = string_arg(args, key);
    // The path returned by the scope is the one used, not the text given.
    auto allowed = data_dir ? file_scope_->allows(*data_dir, path) : std::nullopt;
    if (!allowed) throw HostError{std::string(path_not_allowed) + path};
    return *allowed;
  };
  std::error_code error;

  if (operation == "readTextFile") {
    fs::path path = scoped("path");
    std::string text = read_whole_file(path);
    // Contents that are not UTF-8 are refused, not repaired.
    if (!is_valid_utf8(text)) throw HostError{"file is not UTF-8 text: " + path.string()};
    return text;
  }
  if (operation == "readBinaryFile") {
    std::string bytes = read_whole_file(scoped("path"));
    json list = json::array();
    // Bytes come back as numbers 0-255, the same form bytes_arg accepts for writeFile.
    for (unsigned char byte : bytes) list.push_back(byte);
    return list;
  }
  if (operation == "writeFile") {
    fs::path path = scoped("path");
    std::string contents = bytes_arg(args, "contents");
    // An existing file is truncated and a missing one is created.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    // Checking after close means a failed open, write or final flush all report an error.
    if (!out) throw HostError{"failed to write file: " + path.string()};
    return nullptr;
  }
  if (operation == "readDir") {
    json entries = json::array();
    // An iteration error stops the loop, and check() then throws, discarding the entries read so
    // far.
    for (auto it = fs::directory_iterator(scoped("path"), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory()},
                         {"isFile", it->is_regular_file()},
                         {"isSymlink", it->is_symlink()}});
    }
    check(error, "failed to read folder");
    return entries;
  }
  if (operation == "copyFile") {
    fs::path from = scoped("from");
    fs::path to = scoped("to");
    // An existing destination is overwritten.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    check(error, "failed to copy file");
    return nullptr;
  }
  if (operation == "createDir") {
    fs::path path = scoped("path");
    // With recursive, missing parents are created; without it, a missing parent is an error.
    if (bool_arg(args, "recursive")) {
      fs::create_directories(path, error);
    } else {
      fs::create_directory(path, error);
    }
    check(error, "failed to create folder");
    return nullptr;
  }
  if (operation == "removeDir") {
    fs::path path = scoped("path");
    // Because symlink_status is used, a symlink to a folder is not a folder here, and a missing
    // path also fails this check.
    if (!fs::is_directory(fs::symlink_status(path, error))) throw HostError{"not a folder: " + path.string()};
    if (bool_arg(args, "recursive")) {
      fs::remove_all(path, error);
    } else {
      fs::remove(path, error);
    }
    check(error, "failed to remove folder");
    return nullptr;
  }
  if (operation == "removeFile") {
    fs::path path = scoped("path");
    // Directories are refused, while a symlink to a directory is removed as a file.
    if (fs::is_directory(fs::symlink_status(path, error))) throw HostError{"not a file: " + path.string()};
    // fs::remove returns false when nothing was there, so a missing file is an error.
    if (!fs::remove(path, error)) throw HostError{"failed to remove file: " + path.string()};
    return nullptr;
  }
  if (operation == "renameFile") {
    fs::path from = scoped("from");
    fs::path to = scoped("to");
    fs::rename(from, to, error);
    check(error, "failed to rename file");
    return nullptr;
  }
  if (operation == "exists") {
    // Because symlink_status is used, a dangling symlink counts as existing.
    return fs::exists(fs::symlink_status(scoped("path"), error));
  }
  throw HostError{"unknown host operation: fs." + std::string(operation)};
}

}  // namespace lab_plv_desktop
