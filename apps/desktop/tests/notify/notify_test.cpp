#include "lumenwick/notify/notify.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/account/settings.h"
#include "lumenwick/platform/notifier.h"
#include "lumenwick/util/file.h"
#include "support/app/test_app.h"
#include "support/temp_dir.h"

namespace lumenwick::notify {
namespace {

using lumenwick::testing::RecordingNotifier;
using settings::AppSettings;
using settings::NotificationPrefs;
using settings::SettingsStore;
using Shown = RecordingNotifier::Shown;

struct NotifyRig {
  lumenwick::testing::TempDir tmp;
  std::filesystem::path data_dir = tmp.path() / "data";
  lumenwick::testing::TestApp fakes = lumenwick::testing::make_test_app({.data_dir = data_dir});
  std::filesystem::path settings_path = data_dir / settings::kSettingsFile;

  void store(const NotificationPrefs& prefs) const {
    AppSettings s;
    s.notifications = prefs;
    ASSERT_TRUE(SettingsStore::save(settings_path, s));
  }
  NotificationPrefs stored() const { return SettingsStore::load(settings_path).notifications; }
  std::vector<Shown> shown() const { return fakes.notifier->shown(); }
};

constexpr NotificationKind kAllKinds[] = {NotificationKind::Cutoff, NotificationKind::Spotted,
                                          NotificationKind::Milestone, NotificationKind::Account};

TEST(NotifySend, EachKindFollowsItsOwnPreferenceAndQuietKeepsEveryKindBack) {
  struct Case {
    const char* name;
    NotificationPrefs prefs;
    std::vector<NotificationKind> shown;
  };
  const auto with = [](auto change) {
    NotificationPrefs p;
    change(p);
    return p;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, {std::begin(kAllKinds), std::end(kAllKinds)}},
      {"quiet", with([](auto& p) { p.quiet = true; }), {}},
      {"cutoff off",
       with([](auto& p) { p.cutoff = false; }),
       {NotificationKind::Spotted, NotificationKind::Milestone, NotificationKind::Account}},
      {"spotted off",
       with([](auto& p) { p.spotted = false; }),
       {NotificationKind::Cutoff, NotificationKind::Milestone, NotificationKind::Account}},
      {"milestones off",
       with([](auto& p) { p.milestones = false; }),
       {NotificationKind::Cutoff, NotificationKind::Spotted, NotificationKind::Account}},
      {"account off",
       with([](auto& p) { p.account = false; }),
       {NotificationKind::Cutoff, NotificationKind::Spotted, NotificationKind::Milestone}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    NotifyRig rig;
    rig.store(tc.prefs);
    for (auto kind : kAllKinds) {
      send(rig.fakes.handle, kind, std::to_string(static_cast<int>(kind)), "body");
    }
    std::vector<std::string> expected;
    for (auto kind : tc.shown) expected.push_back(std::to_string(static_cast<int>(kind)));
    EXPECT_EQ(rig.fakes.notifier->titles(), expected);
    // Only a notification that passed the preferences marks the prompt as made.
    EXPECT_EQ(rig.stored().permission_prompted, !tc.shown.empty());
  }
}

// Reads "settings.json" at the moment it is asked to show.
class PromptCheckingNotifier final : public platform::Notifier {
 public:
  explicit PromptCheckingNotifier(std::filesystem::path path) : path_(std::move(path)) {}
  void show(std::string_view, std::string_view) override {
    prompted_when_shown.push_back(SettingsStore::load(path_).notifications.permission_prompted);
  }
  std::vector<bool> prompted_when_shown;

 private:
  std::filesystem::path path_;
};

TEST(NotifySend, TheFirstShownNotificationSavesThePromptBeforeItIsShownAndKeepsTheRest) {
  NotifyRig rig;
  NotificationPrefs prefs;
  prefs.milestones = false;
  prefs.last_milestone_notified = 30;
  rig.store(prefs);
  auto notifier = std::make_shared<PromptCheckingNotifier>(rig.settings_path);
  auto app = rig.fakes.handle;
  app.notifier = notifier;

  send(app, NotificationKind::Spotted, "t", "b");
  send(app, NotificationKind::Spotted, "t", "b");
  EXPECT_EQ(notifier->prompted_when_shown, (std::vector<bool>{true, true}));
  auto expected = prefs;
  expected.permission_prompted = true;
  EXPECT_EQ(rig.stored(), expected);
}

TEST(NotifySend, WithoutASettingsFileOrWithAnUnreadableOneTheDefaultsShow) {
  for (const char* text : {static_cast<const char*>(nullptr), "{not json", "[]"}) {
    SCOPED_TRACE(text ? text : "no file");
    NotifyRig rig;
    if (text) {
      std::filesystem::create_directories(rig.data_dir);
      ASSERT_TRUE(util::write_file_atomic(rig.settings_path, text));
    }
    send(rig.fakes.handle, NotificationKind::Milestone, "7 nights kept", "body");
    EXPECT_EQ(rig.shown(), (std::vector<Shown>{{"7 nights kept", "body"}}));
    EXPECT_TRUE(rig.stored().permission_prompted);
  }
}

TEST(NotifySend, ALinkFollowsTheBodyAfterABlankLine) {
  NotifyRig rig;
  send(rig.fakes.handle, NotificationKind::Account, "Title", "Body text.",
       std::string_view("https://lumenwick.app/account"));
  send(rig.fakes.handle, NotificationKind::Account, "Title", "Body text.");
  EXPECT_EQ(rig.shown(), (std::vector<Shown>{
                             {"Title", "Body text.\n\nOpen: https://lumenwick.app/account"},
                             {"Title", "Body text."},
                         }));
}

TEST(NotifySend, WithoutADataDirectoryNothingIsShownAndOneLineIsWritten) {
  NotifyRig rig;
  rig.fakes.shell->fail_data_dir("no home");
  send(rig.fakes.handle, NotificationKind::Spotted, "t", "b");
  EXPECT_TRUE(rig.shown().empty());
  EXPECT_EQ(rig.fakes.diagnostics->lines(),
            std::vector<std::string>{"Failed to get app data dir for notification"});
  EXPECT_FALSE(std::filesystem::exists(rig.settings_path));
}

}  // namespace
}  // namespace lumenwick::notify
