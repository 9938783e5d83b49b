/*
 * Runs the update check: fetch a release manifest, compare versions, ask, download, verify and
 * install, reporting through UpdateUi. http_get performs every request with libcurl and collects
 * the whole body in memory. fetch_manifest tries the configured endpoints in order, and
 * run_update_check chains the steps, turning each failure into a single status("error") call
 * through fail. default_update_settings fills the settings from build_config and the processor
 * architecture chosen at compile time.
 */
#include "update_check.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <optional>

#include "build_config.hpp"
#include "curl_handles.hpp"
#include "semver.hpp"
#include "update_install.hpp"
#include "update_manifest.hpp"
#include "update_result.hpp"
#include "update_signature.hpp"

namespace lab_plv_desktop {

namespace {

constexpr long max_redirects = 10;

// Chosen from the compiler's predefined macros at build time; any other processor gets "unknown",
// which then goes into the settings' arch.
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// status holds whatever HTTP response code came back; http_get does not judge it.
struct HttpReply {
  long status = 0;
  std::string body;
};

// libcurl write callback: the unnamed item size is always 1 for body data, so the third argument
// is the byte count, and returning it tells libcurl every byte was taken.
std::size_t collect_body(char* data, std::size_t, std::size_t size, void* user) {
  try {
    static_cast<std::string*>(user)->append(data, size);
    return size;
  } catch (...) {
    // Out of memory: fewer bytes than offered aborts the transfer.
    return 0;
  }
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

// One GET with `headers`; `request_name` starts the failure text.
UpdateResult<HttpReply> http_get(const std::string& url, const std::vector<std::string>& headers,
                                 std::string_view request_name) {
  auto failure = [&](std::string_view cause) {
    return UpdateError{std::string(request_name) + " request failed: " + std::string(cause)};
  };
  if (!curl_ready()) return failure("the HTTP client is unavailable");
  CurlEasy curl(curl_easy_init());
  if (!curl) return failure("the HTTP client is unavailable");
  CurlSlist header_list;
  for (const std::string& header : headers) {
    // libcurl returns the list head, which is the old head once the list is non-empty, so the
    // owner releases it before taking the returned pointer; a null result leaves the old list
    // intact.
    curl_slist* appended = curl_slist_append(header_list.get(), header.c_str());
    if (!appended) return failure("out of memory");
    header_list.release();
    header_list.reset(appended);
  }
  HttpReply reply;
  CURL* handle = curl.get();
  // The && chain stops at the first option libcurl rejects. Redirects follow only http and https,
  // and a request that starts on https may be redirected only to https.
  bool configured =
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, starts_with_https(url) ? "https" : "http,https") ==
          CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect_body) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body) == CURLE_OK;
  if (!configured) return failure("the HTTP client is unavailable");
  CURLcode code = curl_easy_perform(handle);
  // Only transport failures end here, with libcurl's text for the code; an HTTP error status still
  // returns a reply.
  if (code != CURLE_OK) return failure(curl_easy_strerror(code));
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// The manifest from the first endpoint that gives one; nullopt after a 204.
UpdateResult<std::optional<ReleaseManifest>> fetch_manifest(const UpdateSettings& settings, const SemVer& current) {
  // Returned unchanged only when there are no endpoints; each failing endpoint overwrites it, so
  // the last endpoint's cause is reported.
  UpdateError last_failure{"no update endpoint configured"};
  // Computed once and used to pick this platform's download in every manifest.
  const std::string platform_key = update_platform_key(settings.target, settings.arch);
  for (const std::string& endpoint : settings.endpoints) {
    std::string url = resolve_update_endpoint(endpoint, current, settings.target, settings.arch);
    auto reply = http_get(url, {"Accept: application/json"}, "manifest");
    if (!reply) {
      last_failure = reply.error();
      continue;
    }
    // A 204 returns an empty optional at once, and later endpoints are not tried.
    if (reply->status == 204) return std::optional<ReleaseManifest>();
    if (!is_success(reply->status)) {
      last_failure = UpdateError{"manifest request failed with status: " + std::to_string(reply->status)};
      continue;
    }
    auto manifest = parse_release_manifest(reply->body, platform_key);
    if (!manifest) {
      last_failure = manifest.error();
      continue;
    }
    return std::optional<ReleaseManifest>(std::move(*manifest));
  }
  return last_failure;
}

UpdateOutcome fail(UpdateUi& ui, const UpdateError& error) {
  ui.status(update_status::error, error.message);
  return UpdateOutcome::failed;
}

}  // namespace

UpdateSettings default_update_settings(std::filesystem::path installation_dir) {
  UpdateSettings settings;
  // A single template whose target and arch placeholders are left for resolve_update_endpoint.
  settings.endpoints = {std::string(build_config::service_origin) +
                        "/desktop-builds/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/latest.json"};
  settings.current_version = build_config::version;
  settings.public_key = build_config::update_pubkey;
  settings.installation_dir = std::move(installation_dir);
  settings.target = "linux";
  settings.arch = build_arch();
  settings.app_name = build_config::product_name;
  return settings;
}

std::string update_question_title(std::string_view app_name) {
  return "A new version of " + std::string(app_name) + " is available! ";
}

std::string update_question_message(std::string_view app_name, std::string_view release_version,
                                    std::string_view current_version, std::string_view notes) {
  return std::string(app_name) + " " + std::string(release_version) + " is now available -- you have " +
         std::string(current_version) + ".\n\nWould you like to install it now?\n\nRelease Notes:\n" +
         std::string(notes);
}

UpdateOutcome run_update_check(const UpdateSettings& settings, UpdateUi& ui) {
  // Both checks run before any request, so a misconfigured build fails without contacting an
  // endpoint.
  if (settings.public_key.empty()) return fail(ui, UpdateError{"no update public key configured"});
  auto current = SemVer::parse(settings.current_version);
  if (!current) return fail(ui, UpdateError{"running version is not a semantic version: " + settings.current_version});

  auto manifest = fetch_manifest(settings, *current);
  if (!manifest) return fail(ui, manifest.error());
  // Up to date covers a 204, a version that is not strictly greater in SemVer order, and a
  // manifest with no download for this platform. Because build metadata is the last tie-break, a
  // manifest at "1.2.3+b" counts as newer than a running "1.2.3".
  if (!*manifest || !((*manifest)->version > *current) || !(*manifest)->download) {
    ui.status(update_status::up_to_date, "");
    return UpdateOutcome::up_to_date;
  }
  // The reference stays valid because manifest lives until the function returns.
  const ReleaseManifest& release = **manifest;

  if (!ui.ask_install(update_question_title(settings.app_name),
                      update_question_message(settings.app_name, release.version.to_string(), current->to_string(),
                                              release.notes))) {
    ui.status(update_status::declined, "");
    return UpdateOutcome::declined;
  }

  ui.status(update_status::downloading, "");
  // The archive is held whole in memory. The capitalised request name makes transport failures
  // read "Download request failed: ...".
  auto archive = http_get(release.download->url,
                          {"Accept: application/octet-stream", "User-Agent: " + std::string(update_user_agent)},
                          "Download");
  if (!archive) return fail(ui, archive.error());
  if (!is_success(archive->status)) {
    return fail(ui, UpdateError{"Download request failed with status: " + std::to_string(archive->status)});
  }
  // Verification runs on the in-memory bytes before anything is written, so a bad signature leaves
  // the disk untouched.
  auto verified = verify_update_signature(archive->body, release.download->signature, settings.public_key);
  if (!verified) return fail(ui, verified.error());

  ui.status(update_status::installing, "");
  // The same verified buffer is installed, without a second download.
  auto installed = install_update(archive->body, settings.installation_dir);
  if (!installed) return fail(ui, installed.error());
  ui.status(update_status::installed, "");

  // The restart answer changes only the outcome; the new version stays installed either way, and
  // the caller performs any restart.
  return ui.ask_restart(std::string(restart_question_title), std::string(restart_question_message))
             ? UpdateOutcome::restart_requested
             : UpdateOutcome::installed;
}

}  // namespace lab_plv_desktop
