/*
 * Integration tests drive run_update_check end to end against a loopback HTTP server. A fixture
 * builds a fake installation and a signing key pair, and publishes a signed manifest and a tar.gz
 * archive on the server. A scripted UI answers the install and restart questions in the order they
 * are asked. Each test checks the outcome, the questions and their texts, the status sequence, the
 * requests the server recorded and a snapshot of the installation tree. The before snapshot and
 * expect_installation_untouched let the failure cases prove that nothing on disk changed.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback_http_server.hpp"
#include "minisign_tool.hpp"
#include "tar_gz_builder.hpp"
#include "temp_dir.hpp"
#include "tree_snapshot.hpp"
#include "update_check.hpp"

namespace lab_plv_desktop {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;
using testing::snapshot_tree;
using Statuses = std::vector<std::pair<std::string, std::string>>;

// The endpoint template in SetUp must resolve to this path for the linux-x86_64 target, and
// publish serves the manifest here.
constexpr std::string_view manifest_path = "/desktop-builds/linux/x86_64/latest.json";
// Matches the url the manifest lists for linux-x86_64, so a download lands here; request_count on
// it shows whether a download was attempted at all.
constexpr std::string_view archive_path = "/releases/parlevo-0.0.5.tar.gz";

// Answers from a script and records every question and status.
class ScriptedUi : public UpdateUi {
 public:
  // One recorded prompt; the tests compare its title and message text exactly.
  struct Question {
    std::string title;
    std::string message;
  };

  // answers_ is consumed from the front, one answer per question, whichever of the two ask methods
  // is called.
  explicit ScriptedUi(std::deque<bool> answers) : answers_(std::move(answers)) {}

  // Both questions go through answer(), so the script order is the call order: the install answer
  // first, then the restart answer.
  bool ask_install(const std::string& title, const std::string& message) override { return answer(title, message); }
  bool ask_restart(const std::string& title, const std::string& message) override { return answer(title, message); }
  // Every status call is appended in order with its error text, which is empty when there is none,
  // for comparison against Statuses literals.
  void status(std::string_view status, std::string_view error) override {
    statuses.emplace_back(std::string(status), std::string(error));
  }

  std::vector<Question> questions;
  Statuses statuses;

 private:
  // Records the question before consulting the script, so even an unexpected prompt shows up in
  // questions. An exhausted script fails the test non-fatally and answers no; for example,
  // ScriptedUi({}) turns any prompt into a failure.
  bool answer(const std::string& title, const std::string& message) {
    questions.push_back({title, message});
    if (answers_.empty()) {
      ADD_FAILURE() << "unexpected question: " << title;
      return false;
    }
    bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::deque<bool> answers_;
};

// Members are initialised in declaration order: dir, then installation, key_dir, keys and server.
// Each of them can therefore use the ones declared above it.
class UpdateCheck : public ::testing::Test {
 protected:
  // Builds an installation with an executable and a library and records its snapshot. It then
  // points settings at the server with current version 0.0.4, so 0.0.5 counts as newer while 0.0.4
  // or lower does not.
  void SetUp() override {
    fs::create_directories(installation / "lib");
    testing::write_file(installation / "parlevo", "old executable");
    testing::write_file(installation / "lib" / "libold.so", "old library");
    fs::permissions(installation / "parlevo", fs::perms(0755));
    before = snapshot_tree(installation);
    // The path holds percent-encoded placeholders. The request target checked in the first test
    // shows they are filled with linux and x86_64 to reach manifest_path.
    settings.endpoints = {server.url("/desktop-builds/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/latest.json")};
    settings.current_version = "0.0.4";
    settings.public_key = keys.public_key_base64();
    settings.installation_dir = installation;
    settings.app_name = "Parlevo";
  }

  // A manifest offering `version` for linux-x86_64 from the archive path.
  std::string manifest(std::string_view version, const std::string& signature, std::string notes = "Faster.") {
    // The darwin entry points elsewhere and carries a junk signature. The tests expect only the
    // linux-x86_64 url to be requested.
    return nlohmann::json{{"version", version},
                          {"notes", notes},
                          {"pub_date", "2024-05-01T10:00:00Z"},
                          {"platforms",
                           {{"linux-x86_64", {{"url", server.url(archive_path)}, {"signature", signature}}},
                            {"darwin-x86_64", {{"url", "https://elsewhere.invalid/mac"}, {"signature", "x"}}}}}}
        .dump();
  }

  // Serves `archive` and a manifest for `version` signed with our key.
  void publish(std::string_view version, const std::string& archive) {
    // The signature covers the exact archive bytes served next, so changing either one breaks
    // verification.
    server.respond(std::string(manifest_path),
                   ScriptedResponse::with_body(200, manifest(version, keys.sign_base64(archive)), "application/json"));
    server.respond(std::string(archive_path), ScriptedResponse::with_body(200, archive));
  }

  // Besides the tree matching before, the temp dir must hold only keys and the installation. No
  // staging or backup copy may be left beside it.
  void expect_installation_untouched() {
    EXPECT_EQ(snapshot_tree(installation), before);
    EXPECT_EQ(testing::list_names(dir.path()), (std::set<std::string>{"keys", "parlevo"}));
  }

  testing::TempDir dir;
  fs::path installation = dir / "parlevo";
  // Creates the keys subdirectory during member initialisation, so keys, declared next, can write
  // its key pair there.
  const fs::path key_dir = [this] {
    fs::create_directory(dir / "keys");
    return dir / "keys";
  }();
  testing::MinisignKeyPair keys{key_dir};
  LoopbackHttpServer server;
  UpdateSettings settings;
  std::map<std::string, std::string> before;
  // Release archive with one top-level folder. The first test expects the folder's contents, not
  // the folder itself, to replace the installation: notes.txt keeps 0640 and the implied share
  // folder gets 0755.
  const std::string new_release = testing::TarGzBuilder()
                                      .folder("Parlevo-0.0.5")
                                      .file("Parlevo-0.0.5/parlevo", "new executable", 0755)
                                      .file("Parlevo-0.0.5/share/notes.txt", "new notes", 0640)
                                      .finish();
};

// Two yes answers cover install, then restart. The manifest version carries a leading v, which the
// expected message shows as plain 0.0.5.
TEST_F(UpdateCheck, InstallsANewerReleaseAfterAYesAndAsksToRestart) {
  publish("v0.0.5", new_release);
  ScriptedUi ui({true, true});
  EXPECT_EQ(run_update_check(settings, ui), UpdateOutcome::restart_requested);

  ASSERT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(ui.questions[0].title, "A new version of Parlevo is available! ");
  EXPECT_EQ(ui.questions[0].message,
            "Parlevo 0.0.5 is now available -- you have 0.0.4.\n\nWould you like to install it now?\n\n"
            "Release Notes:\nFaster.");
  EXPECT_EQ(ui.questions[1].title, "Ready to Restart");
  EXPECT_EQ(ui.questions[1].message,
            "The installation was successful, do you want to restart the application now?");
  // Statuses begin only after the yes; an up_to_date or declined status would replace this whole
  // sequence.
  EXPECT_EQ(ui.statuses, (Statuses{{"downloading", ""}, {"installing", ""}, {"installed", ""}}));

  // Exactly two requests are made, the manifest and then the archive, each with its own Accept
  // header.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, manifest_path);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[1].target, archive_path);
  EXPECT_EQ(requests[1].header("Accept"), "application/octet-stream");
  EXPECT_EQ(requests[1].header("User-Agent"), "parlevo-updater/1");

  // The old lib folder and library are gone, so the installation is replaced as a whole rather
  // than merged.
  EXPECT_EQ(snapshot_tree(installation), (std::map<std::string, std::string>{
                                             {".", "dir 0755"},
                                             {"parlevo", "file 0755 new executable"},
                                             {"share", "dir 0755"},
                                             {"share/notes.txt", "file 0640 new notes"},
                                         }));
  EXPECT_EQ(testing::list_names(dir.path()), (std::set<std::string>{"keys", "parlevo"}));
}

// A no to the restart still leaves the new files on disk; only the outcome changes, to installed.
TEST_F(UpdateCheck, ANoToTheRestartKeepsTheNewVersionInstalled) {
  publish("0.0.5", new_release);
  ScriptedUi ui({true, false});
  EXPECT_EQ(run_update_check(settings, ui), UpdateOutcome::installed);
  EXPECT_EQ(ui.questions.size(), 2u);
  EXPECT_EQ(testing::read_file(installation / "parlevo"), "new executable");
}

// Every case must end as up_to_date with no prompt and no archive download, even though a valid
// archive is served each time.
TEST_F(UpdateCheck, NoQuestionWithoutANewerReleaseForThisPlatform) {
  struct Case {
    std::string name;
    ScriptedResponse manifest;
  };
  // The v prefix is ignored when comparing, so equal with a v is not newer. 0.0.4-beta.1 ranks
  // below 0.0.4. A 204 means no update, and a manifest with only a darwin build offers nothing
  // here.
  const std::vector<Case> cases{
      {"204", ScriptedResponse::with_body(204, "")},
      {"equal with a v", ScriptedResponse::with_body(200, manifest("v0.0.4", "sig"))},
      {"lower", ScriptedResponse::with_body(200, manifest("0.0.3", "sig"))},
      {"pre-release of the running version", ScriptedResponse::with_body(200, manifest("0.0.4-beta.1", "sig"))},
      {"no build for this platform",
       ScriptedResponse::with_body(
           200, R"({"version": "0.0.5", "platforms": {"darwin-x86_64": {"url": "u", "signature": "s"}}})")},
  };
  // server.respond replaces the previous handler for the same path, so each case sees only its own
  // manifest.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    server.respond(std::string(manifest_path), test.manifest);
    server.respond(std::string(archive_path), ScriptedResponse::with_body(200, new_release));
    ScriptedUi ui({});
    EXPECT_EQ(run_update_check(settings, ui), UpdateOutcome::up_to_date);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(ui.statuses, (Statuses{{"up_to_date", ""}}));
    // request_count accumulates over the cases, so zero here also proves that no earlier case
    // downloaded.
    EXPECT_EQ(server.request_count(archive_path), 0u);
  }
  expect_installation_untouched();
}

// A no to the install stops before any download and reports declined.
TEST_F(UpdateCheck, ANoMakesNoArchiveRequest) {
  publish("0.0.5", new_release);
  ScriptedUi ui({false});
  EXPECT_EQ(run_update_check(settings, ui), UpdateOutcome::declined);
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(ui.statuses, (Statuses{{"declined", ""}}));
  EXPECT_EQ(server.request_count(archive_path), 0u);
  expect_installation_untouched();
}

// Each case answers one yes. Every failure must leave the tree unchanged and must not ask the
// restart question.
TEST_F(UpdateCheck, FailuresAfterTheYesChangeNothingAndAskNothingMore) {
  testing::TempDir other_dir;
  testing::MinisignKeyPair other_keys(other_dir.path(), "other");
  std::string tampered = new_release;
  // Flipping one bit in the middle of the compressed bytes keeps the signature while changing the
  // data it signed.
  tampered[tampered.size() / 2] ^= 0x01;
  std::string escaping = testing::TarGzBuilder()
                             .folder("Parlevo-0.0.5")
                             .file("Parlevo-0.0.5/parlevo", "new", 0755)
                             .symlink("Parlevo-0.0.5/escape", "../../..")
                             .finish();
  struct Case {
    std::string name;
    std::string signature;
    ScriptedResponse archive;
    std::string error;
  };
  // The signature cases fail before extraction, so only downloading precedes the error. The
  // escaping-link archive passes its signature and is refused while installing.
  const std::vector<Case> cases{
      {"archive changed after signing", keys.sign_base64(new_release), ScriptedResponse::with_body(200, tampered),
       "update signature does not match the archive"},
      {"signed with another key", other_keys.sign_base64(new_release), ScriptedResponse::with_body(200, new_release),
       "update signature was made with another key"},
      {"signature not Base64", "@@@", ScriptedResponse::with_body(200, new_release), "invalid update signature"},
      {"archive missing", keys.sign_base64(new_release), ScriptedResponse::with_body(404, "not found"),
       "Download request failed with status: 404"},
      {"archive with an escaping link", keys.sign_base64(escaping), ScriptedResponse::with_body(200, escaping),
       "update archive entry refused: Parlevo-0.0.5/escape (link leaves the installation)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    server.respond(std::string(manifest_path), ScriptedResponse::with_body(200, manifest("0.0.5", test.signature)));
    server.respond(std::string(archive_path), test.archive);
    ScriptedUi ui({true});
    EXPECT_EQ(run_update_check(settings, ui), UpdateOutcome::failed);
    EXPECT_EQ(ui.questions.size(), 1u);
    Statuses expected{{"downloading", ""}};
    // Only the refused link reaches installation, so only that case reports installing before the
    // error.
    if (test.name == "archive with an escaping link") expected.emplace_back("installing", "");
    expected.emplace_back("error", test.error);
    EXPECT_EQ(ui.statuses, expected);
    expect_installation_untouched();
  }
}

// The 500, the non-JSON body and the 404 at /missing are each skipped in turn. The fourth endpoint
// gives the manifest, which makes four requests in total.
TEST_F(UpdateCheck, EndpointsAreTriedInOrderUntilOneGivesAManifest) {
  server.respond("/down", ScriptedResponse::with_body(500, "oops"));
  server.respond("/not-json", ScriptedResponse::with_body(200, "<html>"));
  publish("0.0.5", new_release);
  settings.endpoints = {server.url("/down"), server.url("/not-json"), server.url("/missing"),
                        settings.endpoints.front()};
  ScriptedUi ui({false});
  EXPECT_EQ(run_update_check(settings, ui), UpdateOutcome::declined);
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(server.requests().size(), 4u);

  // A 204 ends the check at once.
  server.respond("/none", ScriptedResponse::with_body(204, ""));
  // The working endpoint stays listed after /none. The manifest count of 1, carried over from the
  // first half, shows it was not requested again.
  settings.endpoints = {server.url("/none"), settings.endpoints.back()};
  ScriptedUi quiet({});
  EXPECT_EQ(run_update_check(settings, quiet), UpdateOutcome::up_to_date);
  EXPECT_EQ(server.request_count(manifest_path), 1u);
}

// When every endpoint fails, the error reported is the last one tried, so the same two endpoints
// in swapped order report different errors.
TEST_F(UpdateCheck, WhenNoEndpointGivesAManifestTheLastFailureIsReported) {
  server.respond("/down", ScriptedResponse::with_body(503, "busy"));
  // Valid JSON with a version but no platforms, which the updater reports as having no url.
  server.respond("/no-url", ScriptedResponse::with_body(200, R"({"version": "0.0.5", "signature": "s"})"));
  // A port nothing listens on: the request itself fails.
  LoopbackHttpServer closed;
  // The url is taken before stop, so it keeps the port that is then closed.
  const std::string unreachable = closed.url("/latest.json");
  closed.stop();
  struct Case {
    std::vector<std::string> endpoints;
    std::string error;
  };
  // An empty endpoint list fails without making any request.
  const std::vector<Case> cases{
      {{server.url("/no-url"), server.url("/down")}, "manifest request failed with status: 503"},
      {{server.url("/down"), server.url("/no-url")}, "invalid update manifest: no url"},
      {{unreachable}, "manifest request failed: Couldn't connect to server"},
      {{}, "no update endpoint configured"},
  };
  for (const Case& test : cases) {
    settings.endpoints = test.endpoints;
    ScriptedUi ui({});
    EXPECT_EQ(run_update_check(settings, ui), UpdateOutcome::failed);
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(ui.statuses, (Statuses{{"error", test.error}}));
  }
  expect_installation_untouched();
}

}  // namespace
}  // namespace lab_plv_desktop
