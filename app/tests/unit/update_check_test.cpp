/*
 * Checks the update dialog texts and the default settings taken from the build. It also checks
 * that run_update_check stops before any network request when the key is missing or the running
 * version is invalid. RecordingUi stands in for the dialogs, so a test can count the questions
 * asked and read back every status pair reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_config.hpp"
#include "update_check.hpp"

namespace lab_plv_desktop {
namespace {

TEST(UpdateQuestion, TextsAreExact) {
  // The title keeps its trailing space.
  EXPECT_EQ(update_question_title("Parlevo"), "A new version of Parlevo is available! ");
  EXPECT_EQ(update_question_message("Parlevo", "0.0.5", "0.0.4", "Faster.\nSmaller."),
            "Parlevo 0.0.5 is now available -- you have 0.0.4.\n\nWould you like to install it now?\n\n"
            "Release Notes:\nFaster.\nSmaller.");
  // Empty notes still keep the Release Notes heading and its newline.
  EXPECT_EQ(update_question_message("Parlevo", "1.0.0-rc.1", "0.0.4", ""),
            "Parlevo 1.0.0-rc.1 is now available -- you have 0.0.4.\n\nWould you like to install it now?\n\n"
            "Release Notes:\n");
  EXPECT_EQ(restart_question_title, "Ready to Restart");
  EXPECT_EQ(restart_question_message, "The installation was successful, do you want to restart the application now?");
}

TEST(UpdateSettings, DefaultsComeFromTheBuild) {
  UpdateSettings settings = default_update_settings("/opt/parlevo");
  // The endpoint is stored with its braces percent-encoded. Target and arch are filled in later,
  // when the template is resolved.
  EXPECT_EQ(settings.endpoints, (std::vector<std::string>{std::string(build_config::service_origin) +
                                                          "/desktop-builds/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
                                                          "latest.json"}));
  EXPECT_EQ(settings.current_version, build_config::version);
  EXPECT_EQ(settings.public_key, build_config::update_pubkey);
  EXPECT_EQ(settings.installation_dir, "/opt/parlevo");
  EXPECT_EQ(settings.target, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(settings.arch, "x86_64");
#endif
  EXPECT_EQ(settings.app_name, "Parlevo");
}

// Answers no and records what reached it.
class RecordingUi : public UpdateUi {
 public:
  bool ask_install(const std::string&, const std::string&) override {
    ++questions;
    // Declining both questions keeps a run from installing or restarting anything.
    return false;
  }
  bool ask_restart(const std::string&, const std::string&) override {
    ++questions;
    return false;
  }
  void status(std::string_view status, std::string_view error) override {
    statuses.emplace_back(std::string(status), std::string(error));
  }

  int questions = 0;
  std::vector<std::pair<std::string, std::string>> statuses;
};

TEST(RunUpdateCheck, FailsBeforeAnyRequestWithoutKeyOrWithABadRunningVersion) {
  struct Case {
    std::string public_key;
    std::string current_version;
    std::string error;
  };
  // Each case must report exactly one pair, the word error and the reason, without asking a
  // question.
  const std::vector<Case> cases{
      {"", "0.0.4", "no update public key configured"},
      {"a2V5", "0.4", "running version is not a semantic version: 0.4"},
  };
  for (const Case& test : cases) {
    UpdateSettings settings;
    // Port 1 on loopback: a request would fail with a different text.
    settings.endpoints = {"http://127.0.0.1:1/latest.json"};
    settings.public_key = test.public_key;
    settings.current_version = test.current_version;
    RecordingUi ui;
    EXPECT_EQ(run_update_check(settings, ui), UpdateOutcome::failed);
    EXPECT_EQ(ui.questions, 0);
    EXPECT_EQ(ui.statuses, (std::vector<std::pair<std::string, std::string>>{{"error", test.error}}));
  }
}

}  // namespace
}  // namespace lab_plv_desktop
