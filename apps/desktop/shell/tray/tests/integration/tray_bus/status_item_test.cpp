// The status-bar item on a private session bus, seen from a fake watcher that plays the host:
// the registration, the properties and the label, the menu over dbusmenu, the clicks, and the
// line written when no watcher is there.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bus_rig.h"
#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/shell/tray/status_item.h"
#include "support/temp_dir.h"

namespace lumenwick::shell::tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeWatcher;
using testing::Variant;

// Long enough for a loaded machine; only a failing test waits it out.
constexpr auto kArrives = 10s;

// What one test program starts once: the bus (the process's session bus from then on) and the
// stand-in for the main thread.
struct Session {
  lumenwick::testing::TempDir dir;
  std::unique_ptr<testing::PrivateBus> bus;
  GDBusConnection* connection = nullptr;
  std::unique_ptr<testing::MainThread> main;
  std::string skip;
  std::string failure;
};

Session* session = nullptr;

class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session = new Session();
    session->bus = std::make_unique<testing::PrivateBus>(session->dir.path());
    if (session->bus->missing()) {
      session->skip = "dbus-daemon is not installed (scripts/bootstrap installs it)";
      return;
    }
    if (session->bus->address().empty()) {
      session->failure = "the private dbus-daemon did not come up";
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", session->bus->address().c_str(), 1);
    session->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session->connection == nullptr) {
      session->failure = "the private bus refused the test";
      return;
    }
    // The suite stops the bus while the process still holds its connection.
    g_dbus_connection_set_exit_on_close(session->connection, FALSE);
    session->main = std::make_unique<testing::MainThread>();
  }

  void TearDown() override {
    session->main.reset();
    if (session->connection != nullptr) g_object_unref(session->connection);
    session->bus.reset();
    delete session;
    session = nullptr;
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// Lines kept for the test, which can wait for them.
class WaitingDiagnostics final : public platform::Diagnostics {
 public:
  void line(std::string_view text) override {
    {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(text);
    }
    changed_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kArrives, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// What the item's handlers received.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Click> clicks;
  std::vector<std::string> menu_items;

  StatusItemHandlers handlers() {
    return {
        .on_click =
            [this](Click click) {
              {
                std::lock_guard lock(mutex);
                clicks.push_back(click);
              }
              changed.notify_all();
            },
        .on_menu_item =
            [this](std::string_view id) {
              {
                std::lock_guard lock(mutex);
                menu_items.emplace_back(id);
              }
              changed.notify_all();
            },
    };
  }
  bool wait_for_clicks(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kArrives, [&] { return clicks.size() >= count; });
  }
  bool wait_for_menu_items(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kArrives, [&] { return menu_items.size() >= count; });
  }
};

// Two pixels: half-transparent orange, opaque blue.
Pixmap two_pixels() {
  return {.width = 2, .height = 1, .argb = {0x7F, 0xF0, 0x80, 0x10, 0xFF, 0x01, 0x02, 0xFE}};
}

StatusItemOptions lumenwick_options(std::shared_ptr<platform::Diagnostics> diagnostics = nullptr) {
  return {.id = "com.lumenwick.desktop",
          .title = "Lumenwick",
          .tooltip = "Lumenwick",
          .label = "0",
          .icon = two_pixels(),
          .menu = standard_menu(),
          .diagnostics = std::move(diagnostics)};
}

std::string text_of(GVariant* value) { return value ? g_variant_get_string(value, nullptr) : ""; }

class StatusItemSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session->skip.empty()) GTEST_SKIP() << session->skip;
    ASSERT_TRUE(session->failure.empty()) << session->failure;
  }

  void TearDown() override {
    if (item_) session->main->run([&] { item_.reset(); });
  }

  // Makes the item on the main thread.
  void make_item(StatusItemOptions options, StatusItemHandlers handlers = {}) {
    session->main->run([&] {
      auto made = StatusItem::create(std::move(options), std::move(handlers));
      ASSERT_TRUE(made) << made.error();
      item_ = std::move(*made);
      bus_name_ = item_->bus_name();
    });
    ASSERT_TRUE(item_);
  }

  std::unique_ptr<FakeWatcher> start_watcher() {
    auto watcher = std::make_unique<FakeWatcher>(session->bus->address());
    EXPECT_TRUE(watcher->ready());
    return watcher;
  }

  std::unique_ptr<StatusItem> item_;
  std::string bus_name_;
};

TEST_F(StatusItemSuite, RegistersWithTheWatcherAndShowsItsProperties) {
  auto watcher = start_watcher();
  make_item(lumenwick_options());

  ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));
  const auto registration = watcher->registrations().front();
  EXPECT_EQ(registration.service, bus_name_);
  EXPECT_TRUE(bus_name_.starts_with("org.kde.StatusNotifierItem-")) << bus_name_;
  // The name registered belongs to the caller.
  Variant owner =
      watcher->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", g_variant_new("(s)", bus_name_.c_str()), "(s)");
  ASSERT_TRUE(owner);
  const gchar* owner_name = nullptr;
  g_variant_get(owner.get(), "(&s)", &owner_name);
  EXPECT_EQ(registration.sender, owner_name);

  Variant all = watcher->item_properties(bus_name_);
  ASSERT_TRUE(all);
  const struct {
    const char* name;
    const char* value;
  } texts[] = {
      {"Id", "com.lumenwick.desktop"},
      {"Title", "Lumenwick"},
      {"Category", "ApplicationStatus"},
      {"Status", "Active"},
      {"XAyatanaLabel", "0"},
      {"IconName", ""},
  };
  for (const auto& t : texts) {
    Variant value(g_variant_lookup_value(all.get(), t.name, G_VARIANT_TYPE_STRING));
    EXPECT_EQ(text_of(value.get()), t.value) << t.name;
  }
  Variant menu(g_variant_lookup_value(all.get(), "Menu", G_VARIANT_TYPE_OBJECT_PATH));
  EXPECT_EQ(text_of(menu.get()), "/MenuBar");
  Variant is_menu(g_variant_lookup_value(all.get(), "ItemIsMenu", G_VARIANT_TYPE_BOOLEAN));
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));

  Variant tooltip(g_variant_lookup_value(all.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")));
  ASSERT_TRUE(tooltip);
  const gchar *tip_icon = nullptr, *tip_title = nullptr, *tip_text = nullptr;
  g_variant_get(tooltip.get(), "(&sa(iiay)&s&s)", &tip_icon, nullptr, &tip_title, &tip_text);
  EXPECT_STREQ(tip_title, "Lumenwick");
  EXPECT_STREQ(tip_text, "0");

  Variant pixmaps(g_variant_lookup_value(all.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 width = 0, height = 0;
  g_autoptr(GVariant) bytes = nullptr;
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(
      g_variant_get_fixed_array(bytes, &size, sizeof(std::uint8_t)));
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + size), two_pixels().argb);
}

TEST_F(StatusItemSuite, WithoutAnImageTheItemHasNoPixmap) {
  auto watcher = start_watcher();
  auto options = lumenwick_options();
  options.icon = std::nullopt;
  make_item(std::move(options));
  Variant pixmaps = watcher->item_property(bus_name_, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  EXPECT_EQ(g_variant_n_children(pixmaps.get()), 0u);
}

TEST_F(StatusItemSuite, LabelFollowsTheTitleSetFromAnotherThread) {
  auto watcher = start_watcher();
  make_item(lumenwick_options());
  ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));

  const std::string countdown = "\U0001F534 04:59";
  const std::string paused = "\u23F8 paused";
  // From a thread of its own, as the driver does; the repeated title changes nothing.
  std::thread driver([&] {
    item_->set_label(countdown);
    item_->set_label(countdown);
    item_->set_label(paused);
  });
  driver.join();
  ASSERT_TRUE(watcher->wait_for_label(paused, kArrives));
  EXPECT_EQ(watcher->labels(), (std::vector<std::string>{countdown, paused}));

  Variant label = watcher->item_property(bus_name_, "XAyatanaLabel");
  EXPECT_EQ(text_of(label.get()), paused);
  Variant tooltip = watcher->item_property(bus_name_, "ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar *tip_title = nullptr, *tip_text = nullptr;
  g_variant_get(tooltip.get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &tip_title, &tip_text);
  EXPECT_STREQ(tip_title, "Lumenwick");
  EXPECT_EQ(std::string(tip_text), paused);

  // Cleared when the driver stops.
  item_->set_label("");
  ASSERT_TRUE(watcher->wait_for_label("", kArrives));
  Variant cleared = watcher->item_property(bus_name_, "XAyatanaLabel");
  EXPECT_EQ(text_of(cleared.get()), "");
}

TEST_F(StatusItemSuite, TheTooltipIsAnnouncedOnlyWhenItsDescriptionChanges) {
  auto watcher = start_watcher();
  make_item(lumenwick_options());
  ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));
  const auto before = watcher->item_signals().size();

  // A title that blinks under a description that does not, then both changing, then nothing.
  item_->set_label("\u26AB 04:59", "\U0001F534 04:59");
  item_->set_label("\U0001F534 04:59", "\U0001F534 04:59");
  item_->set_label("\U0001F534 04:58", "\U0001F534 04:58");
  item_->set_label("\U0001F534 04:58", "\U0001F534 04:58");
  item_->set_label("\U0001F534 04:58", "paused for now");
  ASSERT_TRUE(watcher->wait_for_item_signals(before + 6, kArrives));
  const auto all = watcher->item_signals();
  const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"XAyatanaNewLabel", "NewToolTip", "XAyatanaNewLabel",
                                            "XAyatanaNewLabel", "NewToolTip", "NewToolTip"}));
  Variant tooltip = watcher->item_property(bus_name_, "ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* tip_text = nullptr;
  g_variant_get(tooltip.get(), "(&sa(iiay)&s&s)", nullptr, nullptr, nullptr, &tip_text);
  EXPECT_STREQ(tip_text, "paused for now");
  Variant label = watcher->item_property(bus_name_, "XAyatanaLabel");
  EXPECT_EQ(text_of(label.get()), "\U0001F534 04:58");
}

TEST_F(StatusItemSuite, ATitleReachesTheHostWhileTheMainThreadIsBusy) {
  auto watcher = start_watcher();
  make_item(lumenwick_options());
  ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));

  // The main thread is held (a page being laid out, a long handler) while the driver counts.
  std::promise<void> release;
  std::promise<void> held;
  std::thread busy([&] {
    session->main->run([&] {
      held.set_value();
      release.get_future().wait_for(kArrives);
    });
  });
  held.get_future().wait();
  item_->set_label("\U0001F534 04:59");
  const bool arrived = watcher->wait_for_label("\U0001F534 04:59", kArrives);
  release.set_value();
  busy.join();
  EXPECT_TRUE(arrived);
}

TEST_F(StatusItemSuite, MenuLayoutOverDbusmenuAndItsItemsReachTheHandler) {
  auto watcher = start_watcher();
  Received received;
  make_item(lumenwick_options(), received.handlers());
  ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));

  std::string error;
  Variant layout = watcher->call(bus_name_, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                 "(u(ia{sv}av))", &error);
  ASSERT_TRUE(layout) << error;
  g_autoptr(GVariant) root = g_variant_get_child_value(layout.get(), 1);
  g_autoptr(GVariant) children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 4u);

  const struct {
    const char* label;  // nullptr: a separator
  } expected[] = {{"Open Lumenwick"}, {"Reports"}, {nullptr}, {"Quit Lumenwick"}};
  std::vector<gint32> ids;
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
    g_autoptr(GVariant) child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_autoptr(GVariant) properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    ids.push_back(id);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    const bool has_label = g_variant_lookup(properties, "label", "&s", &label);
    const bool has_type = g_variant_lookup(properties, "type", "&s", &type);
    if (expected[i].label == nullptr) {
      ASSERT_TRUE(has_type);
      EXPECT_STREQ(type, "separator");
      EXPECT_FALSE(has_label);
    } else {
      ASSERT_TRUE(has_label);
      EXPECT_STREQ(label, expected[i].label);
      gboolean enabled = FALSE;
      // dbusmenu leaves out properties at their default; "enabled" defaults to true.
      if (g_variant_lookup(properties, "enabled", "b", &enabled)) {
        EXPECT_TRUE(enabled);
      }
      EXPECT_FALSE(g_variant_lookup(properties, "shortcut", "*", nullptr));
    }
  }

  for (const std::size_t chosen : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
    Variant answer =
        watcher->call(bus_name_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", ids[chosen], "clicked", g_variant_new_int32(0), 0u),
                      nullptr, &error);
    ASSERT_TRUE(answer) << error;
  }
  ASSERT_TRUE(received.wait_for_menu_items(3));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.menu_items,
            (std::vector<std::string>{"tray-reports", "tray-quit", "tray-open"}));
}

TEST_F(StatusItemSuite, ClicksHandThePointerPositionToTheHandler) {
  auto watcher = start_watcher();
  Received received;
  make_item(lumenwick_options(), received.handlers());
  ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));

  const struct {
    const char* method;
    gint32 x, y;
    ClickButton button;
  } clicks[] = {
      {"Activate", 1210, 4, ClickButton::left},
      {"ContextMenu", 33, 7, ClickButton::right},
      {"SecondaryActivate", -5, 1900, ClickButton::middle},
  };
  for (const auto& c : clicks) {
    std::string error;
    Variant answer = watcher->call(bus_name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   c.method, g_variant_new("(ii)", c.x, c.y), "()", &error);
    ASSERT_TRUE(answer) << c.method << ": " << error;
  }
  // Scrolling is answered and reaches no handler.
  Variant scrolled = watcher->call(bus_name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   "Scroll", g_variant_new("(is)", 120, "vertical"), "()");
  EXPECT_TRUE(scrolled);

  ASSERT_TRUE(received.wait_for_clicks(3));
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.clicks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(clicks[i].method);
    EXPECT_EQ(received.clicks[i].button, clicks[i].button);
    EXPECT_EQ(received.clicks[i].x, clicks[i].x);
    EXPECT_EQ(received.clicks[i].y, clicks[i].y);
  }
}

TEST_F(StatusItemSuite, AHandlerThatThrowsDoesNotTakeTheItemDown) {
  auto watcher = start_watcher();
  Received received;
  auto handlers = received.handlers();
  handlers.on_click = [&](Click click) {
    received.handlers().on_click(click);
    throw std::runtime_error("the handler failed");
  };
  make_item(lumenwick_options(), std::move(handlers));
  ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));
  for (const gint32 x : {10, 20}) {
    Variant answer = watcher->call(bus_name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                   "Activate", g_variant_new("(ii)", x, 0), "()");
    ASSERT_TRUE(answer);
  }
  ASSERT_TRUE(received.wait_for_clicks(2));
}

TEST_F(StatusItemSuite, WithoutAWatcherOneLineThenRegistersWhenOneAppears) {
  auto diagnostics = std::make_shared<WaitingDiagnostics>();
  make_item(lumenwick_options(diagnostics));
  ASSERT_TRUE(diagnostics->wait_for(1));
  EXPECT_EQ(diagnostics->lines(), (std::vector<std::string>{std::string(kNoHostLine)}));

  // The item stays exported meanwhile.
  {
    auto watcher = start_watcher();
    Variant label = watcher->item_property(bus_name_, "XAyatanaLabel");
    EXPECT_EQ(text_of(label.get()), "0");
    ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));
    EXPECT_EQ(watcher->registrations().front().service, bus_name_);
  }
  // A watcher that goes and comes back (the desktop's panel restarted) gets the item again,
  // and nothing more is written.
  auto again = start_watcher();
  ASSERT_TRUE(again->wait_for_registrations(1, kArrives));
  EXPECT_EQ(again->registrations().front().service, bus_name_);
  EXPECT_EQ(diagnostics->lines(), (std::vector<std::string>{std::string(kNoHostLine)}));
}

TEST_F(StatusItemSuite, WithAWatcherNoLineIsWritten) {
  auto watcher = start_watcher();
  auto diagnostics = std::make_shared<WaitingDiagnostics>();
  make_item(lumenwick_options(diagnostics));
  ASSERT_TRUE(watcher->wait_for_registrations(1, kArrives));
  // The item registers only after its watch answered, so a line would be there by now.
  EXPECT_TRUE(diagnostics->lines().empty());
}

TEST_F(StatusItemSuite, AMenuWhoseItemsCannotBeToldApartIsRefused) {
  auto options = lumenwick_options();
  options.menu.push_back({.id = "tray-open", .text = "Open again"});
  session->main->run([&] {
    auto made = StatusItem::create(std::move(options), {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "The menu item tray-open is given twice");
  });
}

}  // namespace
}  // namespace lumenwick::shell::tray
