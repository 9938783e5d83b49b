// The update check: looks for a newer release, asks the user, downloads,
// verifies and installs it, and asks whether to restart.
//
// Usage (the host, once the window exists and the set-up hook has run; on a
// worker thread, since the call blocks for the whole check):
//   auto installation = running_installation_dir();   // before anything is replaced
//   UpdateSettings settings = default_update_settings(*installation);
//   if (!settings.public_key.empty()) {
//     UpdateOutcome outcome = run_update_check(settings, dialogs);  // dialogs: an UpdateUi
//     if (outcome == UpdateOutcome::restart_requested) restart(*installation / executable_name);
//   }
//
// The check, in order:
// 1. Each endpoint template is resolved (resolve_update_endpoint) and asked
//    for the manifest with "Accept: application/json". A failed request, a
//    status outside 200..299 or a body that is no valid manifest moves on to
//    the next endpoint. 204 ends the check: no update. When no endpoint gives
//    a manifest, the check fails with the last endpoint's failure.
// 2. An update exists only when the manifest's version is strictly greater
//    than the running version (SemVer order, build metadata last) and the
//    manifest has a download for this platform; otherwise the check ends.
// 3. ui.ask_install(update_question_title, update_question_message). No ends
//    the check (it is asked again at the next start).
// 4. The archive is fetched whole into memory with "Accept:
//    application/octet-stream" and "User-Agent: " + update_user_agent. A
//    status outside 200..299 fails with "Download request failed with
//    status: " + the status.
// 5. The archive is verified against the manifest's signature with the
//    settings' public key (verify_update_signature); nothing on disk changes
//    before it passes.
// 6. install_update into the settings' installation folder.
// 7. ui.ask_restart(restart_question_title, restart_question_message). The
//    new version stays installed whatever the answer.
//
// Requests follow up to 10 redirects (from https only to https), have no
// time-out and carry no other headers of ours.
//
// Progress and failures reach the host only through ui.status(status, error):
// "downloading" after a yes, "installing" once the archive verified, and one
// final status: "up_to_date", "declined", "installed" (also when a restart
// follows) or "error" with the failure text as `error` (empty otherwise). No
// failure reaches a dialog.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lab_plv_desktop {

namespace update_status {
inline constexpr std::string_view up_to_date = "up_to_date";
inline constexpr std::string_view declined = "declined";
inline constexpr std::string_view downloading = "downloading";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view installed = "installed";
inline constexpr std::string_view error = "error";
}  // namespace update_status

inline constexpr std::string_view restart_question_title = "Ready to Restart";
inline constexpr std::string_view restart_question_message =
    "The installation was successful, do you want to restart the application now?";
// The User-Agent of the archive request.
inline constexpr std::string_view update_user_agent = "parlevo-updater/1";

struct UpdateSettings {
  // Endpoint templates, tried in this order (see resolve_update_endpoint).
  std::vector<std::string> endpoints;
  // The running version as SemVer text; a text that does not parse fails the
  // check before any request.
  std::string current_version;
  // Base64 of the minisign public key text. Empty: the check fails at once
  // with "no update public key configured", without a request.
  std::string public_key;
  // The folder install_update replaces.
  std::filesystem::path installation_dir;
  std::string target = "linux";
  std::string arch = "x86_64";
  // Named in the first question.
  std::string app_name;
};

// The build's settings: the one endpoint service_origin +
// "/desktop-builds/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/latest.json", the
// build's version, product name and update public key, target "linux" and
// the build's processor architecture ("x86_64", "aarch64", ...).
UpdateSettings default_update_settings(std::filesystem::path installation_dir);

// The host's half of the check. ask_install and ask_restart are called on
// the checking thread and block until the user answered (yes = true); the
// host shows them as yes/no question dialogs attached to its window. status
// is called on the checking thread too.
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  virtual bool ask_install(const std::string& title, const std::string& message) = 0;
  virtual bool ask_restart(const std::string& title, const std::string& message) = 0;
  virtual void status(std::string_view status, std::string_view error) = 0;
};

enum class UpdateOutcome {
  up_to_date,         // 204, no newer release, or none for this platform
  declined,           // the user said no to the first question
  failed,             // reported through status("error", ...)
  installed,          // new version installed; the user said no to a restart
  restart_requested,  // new version installed; the user wants it started now
};

// "A new version of " + app_name + " is available! " (with the final space).
std::string update_question_title(std::string_view app_name);

// app_name + " " + release_version + " is now available -- you have " +
// current_version + ".\n\nWould you like to install it now?\n\nRelease
// Notes:\n" + notes. The versions are canonical SemVer texts.
std::string update_question_message(std::string_view app_name, std::string_view release_version,
                                    std::string_view current_version, std::string_view notes);

// Runs the whole check on the calling thread. Exceptions thrown by `ui`
// propagate to the caller (a check interrupted before step 6 changed nothing
// on disk).
UpdateOutcome run_update_check(const UpdateSettings& settings, UpdateUi& ui);

}  // namespace lab_plv_desktop
