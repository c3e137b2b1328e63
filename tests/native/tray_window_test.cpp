// Tray icon logic and the close rule on real GTK windows. Needs a display:
// `make test` runs the native tests on a private Xvfb desktop.
#include <gtk/gtk.h>

#include <dlfcn.h>

#include <fstream>
#include <functional>

#include "../../src/commands.hpp"
#include "../../src/context.hpp"
#include "../../src/lib.hpp"
#include "test_support.hpp"

namespace {

class TrayAndWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    test::temp_home();
    if (!g_getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    auto pkg = kestrix::build_application_context();
    ASSERT_TRUE(pkg.ok());
    shell::Builder b;
    b.on_window_event(kestrix::handle_window_event);
    auto app = shell::App::build(std::move(b), std::move(pkg.value()));
    ASSERT_TRUE(app.ok());
    app_ = std::move(app.value());
  }
  // Windows go with their test: a window left open would call into an app
  // that is gone.
  void TearDown() override {
    if (!app_) return;
    for (const auto& label : app_->window_labels())
      if (shell::Window* w = app_->window(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
    pump();
  }
  void pump() {
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  }
  shell::Window* open(const std::string& label) {
    shell::WindowConfig cfg;
    cfg.label = label;
    cfg.url = "about:blank";
    auto w = app_->create_window(cfg, label == "main");
    EXPECT_TRUE(w.ok());
    pump();
    return w.ok() ? w.value() : nullptr;
  }
  void set_close_to_tray(bool on) {
    app_->stores()
        .open((test::temp_home() / "data/com.morvec.kestrix.app/config.json").string())
        ->set("config", {{"minimizeToTrayOnClose", on}});
  }
  std::unique_ptr<shell::App> app_;
};

bool visible(shell::Window* w) { return w->is_visible().ok() && w->is_visible().value(); }

// A tray host on the session bus for the test's duration.
struct FakeTrayHost {
  guint id = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
  ~FakeTrayHost() { g_bus_unown_name(id); }
};

bool pump_until(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  return done();
}

bool tray_library() {
  for (const char* l : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
    if (void* h = dlopen(l, RTLD_NOW | RTLD_LOCAL)) return dlclose(h), true;
  return false;
}

}  // namespace

TEST_F(TrayAndWindows, CreateTwiceRemoveAndCreateAgain) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") || !tray_library()) GTEST_SKIP() << "no session bus or indicator library";
  FakeTrayHost host;
  ASSERT_TRUE(pump_until([] { return shell::Tray::available(); }));
  ASSERT_TRUE(kestrix::create_tray_icon(*app_).ok());
  ASSERT_TRUE(kestrix::create_tray_icon(*app_).ok());
  EXPECT_TRUE(app_->has_tray("main-tray"));
  app_->remove_tray("main-tray");
  EXPECT_FALSE(app_->has_tray("main-tray"));
  app_->remove_tray("main-tray");  // removing nothing is fine
  ASSERT_TRUE(kestrix::create_tray_icon(*app_).ok());
  EXPECT_TRUE(app_->has_tray("main-tray"));
}

TEST_F(TrayAndWindows, TheMenuShowsTheWindow) {
  shell::Window* main = open("main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main->hide().ok());
  kestrix::handle_tray_menu_event(*app_, "unknown");
  pump();
  EXPECT_FALSE(visible(main));
  kestrix::handle_tray_menu_event(*app_, "show");
  pump();
  EXPECT_TRUE(visible(main));
}

TEST_F(TrayAndWindows, WithoutATrayHostClosingClosesAndAHostThatGoesShowsTheWindow) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  if (!tray_library()) GTEST_SKIP() << "no indicator library";
  ASSERT_TRUE(pump_until([] { return !shell::Tray::available(); })) << "a tray host is already on this bus";
  ASSERT_TRUE(kestrix::setup_hook(*app_, false).ok());  // watches the host for the window
  set_close_to_tray(true);
  shell::Window* main = open("main");
  {
    FakeTrayHost host;
    ASSERT_TRUE(pump_until([] { return shell::Tray::available(); }));
    ASSERT_TRUE(main->close().ok());
    pump();
    ASSERT_EQ(app_->window("main"), main);
    EXPECT_FALSE(visible(main));
  }
  // The host went: the hidden window comes back, and closing now closes.
  ASSERT_TRUE(pump_until([] { return !shell::Tray::available(); }));
  pump();
  EXPECT_TRUE(visible(main));
  EXPECT_FALSE(app_->has_tray("main-tray"));
  ASSERT_TRUE(main->close().ok());
  pump();
  EXPECT_EQ(app_->window("main"), nullptr);
}

TEST_F(TrayAndWindows, CloseRuleHidesMainButClosesPreviews) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") || !tray_library()) GTEST_SKIP() << "no session bus or indicator library";
  FakeTrayHost host;
  ASSERT_TRUE(pump_until([] { return shell::Tray::available(); }));
  set_close_to_tray(true);
  shell::Window* main = open("main");
  shell::Window* preview = open("preview-1");
  ASSERT_TRUE(main && preview);
  EXPECT_FALSE(preview->has_bridge());

  ASSERT_TRUE(preview->close().ok());
  pump();
  EXPECT_EQ(app_->window("preview-1"), nullptr);  // closed for good

  ASSERT_TRUE(main->close().ok());
  pump();
  ASSERT_EQ(app_->window("main"), main);  // kept, hidden, with a way back
  EXPECT_FALSE(visible(main));
  EXPECT_TRUE(app_->has_tray("main-tray"));

  set_close_to_tray(false);
  ASSERT_TRUE(main->close().ok());
  pump();
  EXPECT_EQ(app_->window("main"), nullptr);
}

// Hiding the window leaves the tray icon as the only way back to it: with no
// tray on the desktop, the hide command minimises it instead.
TEST_F(TrayAndWindows, HideWindowHidesOnlyWhenATrayIconIsShown) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") || !tray_library()) GTEST_SKIP() << "no session bus or indicator library";
  shell::Window* main = open("main");
  ASSERT_NE(main, nullptr);
  {
    FakeTrayHost host;
    ASSERT_TRUE(pump_until([] { return shell::Tray::available(); }));
    ASSERT_TRUE(kestrix::hide_window(*app_).ok());
    pump();
    EXPECT_FALSE(visible(main));
    EXPECT_TRUE(app_->has_tray("main-tray"));
  }
  ASSERT_TRUE(main->show().ok());
  app_->remove_tray("main-tray");
  // Other tests on this bus may hold a tray host of their own for a moment.
  if (!pump_until([] { return !shell::Tray::available(); })) GTEST_SKIP() << "another tray host stays on this bus";
  ASSERT_TRUE(kestrix::hide_window(*app_).ok());
  pump();
  EXPECT_TRUE(visible(main));
  EXPECT_FALSE(app_->has_tray("main-tray"));
}
