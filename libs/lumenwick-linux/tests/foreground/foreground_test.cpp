// The parts of the monitor that decide without a desktop: which sources a session gets, how their
// reports merge into one foreground and one record of whether it can be observed, and the
// desktop scripts that the monitor writes.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foreground_merge.h"
#include "foreground_messages.h"
#include "gnome_extension.h"
#include "kwin_script_source.h"
#include "lumenwick/util/file.h"
#include "session_kind.h"
#include "support/capturing_diagnostics.h"
#include "support/temp_dir.h"

namespace lumenwick::linux_impl {
namespace {

using platform::ForegroundApp;
using platform::SystemEvent;

TEST(SessionPlan, EachSessionGetsItsSource) {
  struct Case {
    std::string name;
    SessionFacts facts;
    bool wayland;
    WaylandSource source;
    bool unobservable;
  };
  const std::vector<Case> cases = {
      {"X11", {.session_type = "x11"}, false, WaylandSource::none, false},
      {"X11 with a nested Wayland display",
       {.session_type = "x11", .wayland_display = true},
       false,
       WaylandSource::none,
       false},
      {"nothing said: X11", {}, false, WaylandSource::none, false},
      {"sway",
       {.session_type = "wayland", .wayland_display = true, .wlr_toplevel_global = true},
       true,
       WaylandSource::wlr_toplevels,
       false},
      {"a compositor started from a tty",
       {.session_type = "tty", .wayland_display = true, .wlr_toplevel_global = true},
       true,
       WaylandSource::wlr_toplevels,
       false},
      {"Plasma",
       {.session_type = "wayland", .wayland_display = true, .kwin_on_bus = true},
       true,
       WaylandSource::kwin_script,
       false},
      {"GNOME",
       {.session_type = "wayland", .wayland_display = true, .gnome_shell_on_bus = true},
       true,
       WaylandSource::gnome_extension,
       false},
      {"GNOME without WAYLAND_DISPLAY in our environment",
       {.session_type = "wayland", .gnome_shell_on_bus = true},
       true,
       WaylandSource::gnome_extension,
       false},
      {"the toplevel list first",
       {.session_type = "wayland",
        .wayland_display = true,
        .wlr_toplevel_global = true,
        .kwin_on_bus = true,
        .gnome_shell_on_bus = true},
       true,
       WaylandSource::wlr_toplevels,
       false},
      {"weston",
       {.session_type = "wayland", .wayland_display = true},
       true,
       WaylandSource::none,
       true},
      {"a Wayland session with nothing to ask",
       {.session_type = "wayland"},
       true,
       WaylandSource::none,
       true},
  };
  for (const auto& c : cases) {
    const SessionPlan plan = plan_session(c.facts);
    EXPECT_EQ(plan.wayland, c.wayland) << c.name;
    EXPECT_EQ(plan.source, c.source) << c.name;
    EXPECT_EQ(plan.unobservable.has_value(), c.unobservable) << c.name;
    if (plan.unobservable) {
      EXPECT_TRUE(plan.unobservable->starts_with("Activity monitor: ")) << *plan.unobservable;
      EXPECT_NE(plan.unobservable->find("unverified"), std::string::npos) << *plan.unobservable;
    }
  }
}

class MergeTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kOwnPid = 4242;

  MergeTest() { start(); }

  // A new merge, with nothing in front and nothing sent.
  void start() {
    auto [sender, receiver] = util::channel<SystemEvent>();
    receiver_ = std::move(receiver);
    front_ = std::make_shared<FrontState>();
    settling_ = nullptr;
    merge_ = std::make_unique<ForegroundMerge>(MergeOptions{
        .sender = std::move(sender),
        .diagnostics = diagnostics_,
        .watch = watch_,
        .front = front_,
        .own_class = "lumenwick",
        .own_pid = kOwnPid,
        .lookup = [](const WindowFacts&) { return std::nullopt; },
        .settle = [this](std::function<void()> then) { settling_ = std::move(then); },
        .now = [this] { return now_; },
    });
  }

  std::chrono::steady_clock::time_point now_{};

  // The settle asked for last comes to its end (the monitor's timer, here by hand).
  void settle() {
    if (auto then = std::exchange(settling_, nullptr)) then();
  }

  static WindowFacts app(std::string app_id, std::optional<std::uint32_t> pid = std::nullopt) {
    return *facts_from_desktop(app_id, "", "", std::nullopt).transform([&](WindowFacts f) {
      f.pid = pid;
      return f;
    });
  }

  // The identifiers sent so far, in order.
  std::vector<std::string> sent() {
    std::vector<std::string> ids;
    while (auto event = receiver_.try_recv()) {
      ids.push_back(std::get<SystemEvent::AppActivated>(event->value).app.bundle_id);
    }
    return ids;
  }

  std::shared_ptr<testing::CapturingDiagnostics> diagnostics_ =
      std::make_shared<testing::CapturingDiagnostics>();
  platform::ForegroundWatch watch_;
  std::shared_ptr<FrontState> front_ = std::make_shared<FrontState>();
  platform::SystemEventReceiver receiver_;
  std::function<void()> settling_;
  std::unique_ptr<ForegroundMerge> merge_;
};

using Kind = ForegroundSourceKind;

TEST_F(MergeTest, LatestActivationWinsAndRepeatsAreNoNews) {
  merge_->set_main_source(Kind::wlr_toplevels);
  merge_->activated(Kind::wlr_toplevels, app("foot"));
  merge_->activated(Kind::wlr_toplevels, app("footclient"));  // the same application
  // An XWayland window that both the compositor and the X server report: one activation.
  merge_->activated(Kind::wlr_toplevels, app("code"));
  merge_->activated(Kind::x11, ForegroundApp{"com.microsoft.VSCode", "Code"});
  // The X server names no window while a native one is in front: that takes nothing back.
  merge_->activated(Kind::wlr_toplevels, app("org.gnome.TextEditor"));
  merge_->cleared(Kind::x11);
  merge_->activated(Kind::wlr_toplevels, app("org.gnome.TextEditor"));
  // The source that reported the front clears it: once that settles, the same application is
  // news again.
  merge_->cleared(Kind::wlr_toplevels);
  settle();
  merge_->activated(Kind::wlr_toplevels, app("org.gnome.TextEditor"));
  EXPECT_EQ(sent(), (std::vector<std::string>{"com.apple.Terminal", "com.microsoft.VSCode",
                                              "org.gnome.texteditor", "org.gnome.texteditor"}));
  EXPECT_TRUE(diagnostics_->lines().empty());
}

// A busy monitor thread takes the reports waiting for it before its timers: an activation that
// comes once the settle is due finds nothing in front, whether or not the timer has run.
TEST_F(MergeTest, AnActivationAfterTheSettleIsDueIsNewsThoughItsTimerIsLate) {
  merge_->set_main_source(Kind::kwin_script);
  merge_->activated(Kind::kwin_script, app("code"));
  merge_->cleared(Kind::kwin_script);
  now_ += kClearSettle - std::chrono::milliseconds(1);
  merge_->activated(Kind::kwin_script, app("code"));  // within the settle: no change
  merge_->cleared(Kind::kwin_script);
  now_ += kClearSettle;
  merge_->activated(Kind::kwin_script, app("code"));  // the settle was due: news
  settle();                                           // the late timer finds nothing to do
  EXPECT_EQ(sent(), (std::vector<std::string>{"com.microsoft.VSCode", "com.microsoft.VSCode"}));
  EXPECT_EQ(front_->front(), (ForegroundApp{"com.microsoft.VSCode", "code"}));
}

TEST_F(MergeTest, NothingInFrontBetweenTwoWindowsOfOneApplicationIsNoChange) {
  merge_->set_main_source(Kind::kwin_script);
  // KWin says "no window" between the two windows of one focus change; a settle that ends after
  // the second one finds nothing to take back.
  merge_->activated(Kind::kwin_script, app("code"));
  merge_->cleared(Kind::kwin_script);
  merge_->activated(Kind::kwin_script, app("code"));
  settle();
  merge_->cleared(Kind::kwin_script);
  merge_->activated(Kind::kwin_script, app("org.kde.konsole"));
  merge_->cleared(Kind::kwin_script);
  merge_->activated(Kind::kwin_script, app("org.gnome.Console"));  // another terminal
  settle();
  EXPECT_EQ(sent(), (std::vector<std::string>{"com.microsoft.VSCode", "com.apple.Terminal"}));
  EXPECT_EQ(front_->front(), (ForegroundApp{"com.apple.Terminal", "org.gnome.Console"}));
  // Nothing in front that lasts: the front is let go, and the same application is news again.
  merge_->cleared(Kind::kwin_script);
  EXPECT_EQ(front_->front(), (ForegroundApp{"com.apple.Terminal", "org.gnome.Console"}));
  settle();
  EXPECT_EQ(front_->front(), std::nullopt);
  merge_->activated(Kind::kwin_script, app("org.gnome.Console"));
  EXPECT_EQ(sent(), std::vector<std::string>{"com.apple.Terminal"});
}

TEST_F(MergeTest, TheXServerIsLeftOutWhileTheCompositorsSourceAnswers) {
  // What GNOME Shell did: terminal, editor, the XWayland notes, terminal. The X server sees the
  // notes too, and its reports overtake the Shell's or lag behind them.
  struct Report {
    Kind kind;
    std::optional<std::string> app_id;  // none: nothing in front of that source
  };
  const std::vector<std::vector<Report>> orders = {
      // The X server's "notes" ahead of the Shell's "editor".
      {{Kind::gnome_extension, "org.gnome.Console"},
       {Kind::x11, "mousepad"},
       {Kind::gnome_extension, "code"},
       {Kind::gnome_extension, "mousepad"},
       {Kind::x11, std::nullopt},
       {Kind::gnome_extension, "org.gnome.Console"}},
      // The X server's "nothing" (the terminal is native) ahead of the Shell's "notes".
      {{Kind::gnome_extension, "org.gnome.Console"},
       {Kind::gnome_extension, "code"},
       {Kind::x11, "mousepad"},
       {Kind::x11, std::nullopt},
       {Kind::gnome_extension, "mousepad"},
       {Kind::gnome_extension, "org.gnome.Console"}},
  };
  for (std::size_t i = 0; i < orders.size(); ++i) {
    start();
    merge_->set_main_source(Kind::gnome_extension);
    merge_->activated(Kind::gnome_extension, app("org.example.Before"), /*initial=*/true);
    for (const Report& r : orders[i]) {
      if (!r.app_id) {
        merge_->cleared(r.kind);
        settle();
      } else if (r.kind == Kind::x11) {
        merge_->activated(r.kind, ForegroundApp{*r.app_id, "Mousepad"});
      } else {
        merge_->activated(r.kind, app(*r.app_id));
      }
    }
    EXPECT_EQ(sent(), (std::vector<std::string>{"com.apple.Terminal", "com.microsoft.VSCode",
                                                "mousepad", "com.apple.Terminal"}))
        << "order " << i;
    EXPECT_EQ(front_->front()->bundle_id, "com.apple.Terminal") << "order " << i;
  }
}

TEST_F(MergeTest, TheXServerStandsInWhileTheCompositorsSourceCannotWatch) {
  merge_->set_main_source(Kind::gnome_extension);
  merge_->activated(Kind::gnome_extension, app("code"));
  merge_->failed(Kind::gnome_extension, "Activity monitor: the extension was turned off");
  // Only the XWayland windows are seen now, and they count.
  merge_->activated(Kind::x11, ForegroundApp{"mousepad", "Mousepad"});
  EXPECT_EQ(front_->front(), (ForegroundApp{"mousepad", "Mousepad"}));
  // Back on, the Shell says what is in front again, and the X server is left out once more.
  merge_->activated(Kind::gnome_extension, app("mousepad"));
  merge_->activated(Kind::x11, ForegroundApp{"xterm", "XTerm"});
  merge_->activated(Kind::gnome_extension, app("code"));
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"com.microsoft.VSCode", "mousepad", "com.microsoft.VSCode"}));
}

TEST_F(MergeTest, OwnWindowsAreNeverSentAndClearTheFront) {
  merge_->activated(Kind::kwin_script, app("code"));
  merge_->activated(Kind::kwin_script, app("whatever", kOwnPid));
  merge_->activated(Kind::kwin_script, app("Lumenwick"));
  merge_->activated(Kind::kwin_script, app("code"));
  // At once: this application's window in front is no settle, and the X server's counts too.
  merge_->own_window(Kind::x11);
  merge_->activated(Kind::x11, ForegroundApp{"com.microsoft.VSCode", "Code"});
  EXPECT_EQ(sent(), (std::vector<std::string>{"com.microsoft.VSCode", "com.microsoft.VSCode",
                                              "com.microsoft.VSCode"}));
}

TEST_F(MergeTest, WhatWasInFrontAtTheStartIsKeptNotSent) {
  EXPECT_FALSE(front_->known());
  merge_->activated(Kind::gnome_extension, app("code"), /*initial=*/true);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(front_->known());
  EXPECT_EQ(front_->front(), (ForegroundApp{"com.microsoft.VSCode", "code"}));
  // Another window of it is no news; another application is.
  merge_->activated(Kind::gnome_extension, app("code"));
  merge_->activated(Kind::gnome_extension, app("org.gnome.Console"));
  EXPECT_EQ(sent(), (std::vector<std::string>{"com.apple.Terminal"}));
  merge_->cleared(Kind::gnome_extension);
  settle();
  EXPECT_TRUE(front_->known());
  EXPECT_EQ(front_->front(), std::nullopt);
}

TEST_F(MergeTest, TheMainSourceDecidesWhetherTheForegroundCanBeObserved) {
  merge_->set_main_source(Kind::kwin_script);
  // Another source failing costs its line only.
  merge_->failed(Kind::x11, "Activity monitor: no X display (x); XWayland windows are not seen");
  EXPECT_EQ(watch_.unobservable_reason(), std::nullopt);
  // The main source failing makes it unobservable, with the line as the reason.
  const std::string reason = "Activity monitor: the KWin script stopped";
  merge_->activated(Kind::kwin_script, app("code"));
  merge_->failed(Kind::kwin_script, reason);
  EXPECT_EQ(watch_.unobservable_reason(), reason);
  EXPECT_EQ(front_->front(), std::nullopt);  // what it said no longer holds
  // The X server answering does not take that back; the main source answering does.
  merge_->activated(Kind::x11, ForegroundApp{"xterm", "XTerm"});
  EXPECT_EQ(watch_.unobservable_reason(), reason);
  merge_->activated(Kind::kwin_script, app("code"));
  EXPECT_EQ(watch_.unobservable_reason(), std::nullopt);
  // A failure said already is not said again, and still counts.
  merge_->failed(Kind::kwin_script, reason, /*say=*/false);
  EXPECT_EQ(watch_.unobservable_reason(), reason);
  EXPECT_EQ(diagnostics_->lines(),
            (std::vector<std::string>{
                "Activity monitor: no X display (x); XWayland windows are not seen", reason}));
}

TEST_F(MergeTest, ASessionWithoutASourceStaysUnobservable) {
  merge_->set_main_source(std::nullopt);
  merge_->unobservable("Activity monitor: nothing tells");
  merge_->activated(Kind::x11, ForegroundApp{"xterm", "XTerm"});
  EXPECT_EQ(watch_.unobservable_reason(), "Activity monitor: nothing tells");
  EXPECT_EQ(sent(), (std::vector<std::string>{"xterm"}));  // XWayland windows still count
  EXPECT_EQ(diagnostics_->lines(), (std::vector<std::string>{"Activity monitor: nothing tells"}));
}

TEST(DesktopScripts, KwinScriptCallsOurBusName) {
  const std::string text = kwin_script_text(":1.42");
  EXPECT_NE(text.find("\":1.42\""), std::string::npos);
  EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder is left";
  EXPECT_NE(text.find("workspace.clientActivated"), std::string::npos);  // KWin 5
  EXPECT_NE(text.find("workspace.windowActivated"), std::string::npos);  // KWin 6
}

TEST(DesktopScripts, GnomeShellMajorVersion) {
  EXPECT_EQ(gnome_shell_major("43.9"), 43);
  EXPECT_EQ(gnome_shell_major("46"), 46);
  EXPECT_EQ(gnome_shell_major("47.beta"), 47);
  EXPECT_EQ(gnome_shell_major(""), 0);
  EXPECT_EQ(gnome_shell_major("x"), 0);
}

TEST(DesktopScripts, GnomeExtensionForEachShell) {
  struct Case {
    int major;
    std::string shell_version;  // one it declares
    std::string form;           // what its code must hold
  };
  for (const Case& c : {Case{43, "43", "function init()"}, Case{44, "44", "function init()"},
                        Case{45, "45", "export default class"}, Case{0, "43", "function init()"}}) {
    const GnomeExtensionFiles files = gnome_extension_files(c.major);
    const auto metadata = nlohmann::json::parse(files.metadata, nullptr, false);
    ASSERT_TRUE(metadata.is_object()) << files.metadata;
    EXPECT_EQ(metadata["uuid"], std::string(kGnomeExtensionUuid));
    EXPECT_TRUE(metadata["version"].is_number_integer());
    const auto& versions = metadata["shell-version"];
    EXPECT_NE(std::find(versions.begin(), versions.end(), c.shell_version), versions.end())
        << c.major;
    EXPECT_NE(files.extension.find(c.form), std::string::npos) << c.major;
    EXPECT_NE(files.extension.find("/com/lumenwick/Foreground"), std::string::npos);
  }
}

TEST(DesktopScripts, GnomeExtensionIsInstalledWhenMissingOrOlder) {
  testing::TempDir dir;
  const auto folder = dir.path() / "extensions" / std::string(kGnomeExtensionUuid);
  const GnomeExtensionFiles ours = gnome_extension_files(43);
  auto install = [&](const GnomeExtensionFiles& files) {
    return install_gnome_extension(dir.path() / "extensions", files);
  };
  auto installed = [&] {
    return std::pair{*util::read_file(folder / "metadata.json"),
                     *util::read_file(folder / "extension.js")};
  };
  EXPECT_EQ(install(ours), ExtensionInstall::installed);
  EXPECT_EQ(installed(), (std::pair{ours.metadata, ours.extension}));
  EXPECT_EQ(install(ours), ExtensionInstall::already_current);

  // An older version is replaced.
  auto old_metadata = nlohmann::json::parse(ours.metadata);
  old_metadata["version"] = old_metadata["version"].get<int>() - 1;
  ASSERT_TRUE(util::write_file_atomic(folder / "metadata.json", old_metadata.dump()));
  EXPECT_EQ(install(ours), ExtensionInstall::updated);
  EXPECT_EQ(installed(), (std::pair{ours.metadata, ours.extension}));

  // The same version written for another shell is replaced by this shell's.
  const GnomeExtensionFiles module = gnome_extension_files(46);
  EXPECT_EQ(install(module), ExtensionInstall::updated);
  EXPECT_EQ(installed(), (std::pair{module.metadata, module.extension}));

  // A metadata file that cannot be read is replaced.
  ASSERT_TRUE(util::write_file_atomic(folder / "metadata.json", "{not json"));
  EXPECT_EQ(install(ours), ExtensionInstall::updated);
  EXPECT_EQ(installed(), (std::pair{ours.metadata, ours.extension}));

  // A newer one (a newer Lumenwick's) is kept as it is.
  auto newer = nlohmann::json::parse(ours.metadata);
  newer["version"] = newer["version"].get<int>() + 1;
  ASSERT_TRUE(util::write_file_atomic(folder / "metadata.json", newer.dump()));
  EXPECT_EQ(install(ours), ExtensionInstall::newer_kept);
  EXPECT_EQ(installed().first, newer.dump());
}

TEST(DesktopScripts, GnomeExtensionFolderThatCannotBeWrittenIsAnError) {
  testing::TempDir dir;
  // A file where the extension folder would go.
  std::ofstream(dir.path() / "extensions") << "x";
  const auto result = install_gnome_extension(dir.path() / "extensions", gnome_extension_files(43));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().empty());
}

// The desktop reporters' messages: the KWin script sends the process id as text, which is read
// only when it is a whole positive number; GNOME Shell sends 0 for no process. A report whose
// names are all empty names no window.
TEST(ReporterMessages, ReadTheWindowAndItsProcess) {
  struct Case {
    std::string pid_text;
    std::optional<std::uint32_t> pid;
  };
  for (const Case& c : std::vector<Case>{{"1", 1},
                                         {"4294967295", 4294967295U},
                                         {"0", std::nullopt},
                                         {"", std::nullopt},
                                         {"12abc", std::nullopt},
                                         {"-3", std::nullopt},
                                         {" 7", std::nullopt},
                                         {"4294967296", std::nullopt}}) {
    SCOPED_TRACE(c.pid_text);
    GVariant* report = g_variant_ref_sink(
        g_variant_new("(ssss)", "org.kde.konsole", "konsole", "konsole", c.pid_text.c_str()));
    const auto facts = facts_from_kwin_report(report);
    g_variant_unref(report);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->app_id, std::optional<std::string>("org.kde.konsole"));
    EXPECT_EQ(facts->wm_class, "konsole");
    EXPECT_EQ(facts->pid, c.pid);
  }

  GVariant* focus = g_variant_ref_sink(g_variant_new("(sssu)", "", "Code", "code", 0U));
  const auto gnome = facts_from_gnome_report(focus);
  g_variant_unref(focus);
  ASSERT_TRUE(gnome.has_value());
  EXPECT_EQ(gnome->wm_class, "Code");
  EXPECT_EQ(gnome->wm_instance, "code");
  EXPECT_FALSE(gnome->app_id.has_value());
  EXPECT_FALSE(gnome->pid.has_value());

  GVariant* empty = g_variant_ref_sink(g_variant_new("(ssss)", "", "", "", "5"));
  EXPECT_FALSE(facts_from_kwin_report(empty).has_value());
  g_variant_unref(empty);
}

}  // namespace
}  // namespace lumenwick::linux_impl
