// Tray icon logic and the close rule on real GTK windows. Needs a display:
// `make test` runs the native tests on a private Xvfb desktop.
#include <gtk/gtk.h>

#include <fstream>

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

}  // namespace

TEST_F(TrayAndWindows, CreateTwiceRemoveAndCreateAgain) {
  if (!shell::Tray::available()) GTEST_SKIP() << "no indicator library";
  ASSERT_TRUE(kestrix::create_tray_icon(*app_).ok());
  ASSERT_TRUE(kestrix::create_tray_icon(*app_).ok());
  EXPECT_TRUE(app_->has_tray("main-tray"));
  app_->remove_tray("main-tray");
  EXPECT_FALSE(app_->has_tray("main-tray"));
  app_->remove_tray("main-tray");  // removing nothing is fine
  ASSERT_TRUE(kestrix::create_tray_icon(*app_).ok());
  EXPECT_TRUE(app_->has_tray("main-tray"));
}

TEST_F(TrayAndWindows, OnlyAReleasedLeftClickTogglesTheMainWindow) {
  shell::Window* main = open("main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(visible(main));
  using E = shell::TrayIconEvent;
  const E ignored[] = {
      {E::Kind::Click, E::Button::Right, E::State::Up},  {E::Kind::Click, E::Button::Middle, E::State::Up},
      {E::Kind::Click, E::Button::Left, E::State::Down}, {E::Kind::DoubleClick, E::Button::Left, E::State::Up},
      {E::Kind::Enter, E::Button::Left, E::State::Up},   {E::Kind::Move, E::Button::Left, E::State::Up},
      {E::Kind::Leave, E::Button::Left, E::State::Up},
  };
  for (const auto& e : ignored) {
    kestrix::handle_tray_icon_event(*app_, e);
    pump();
    EXPECT_TRUE(visible(main));
  }
  const E left_up{E::Kind::Click, E::Button::Left, E::State::Up};
  kestrix::handle_tray_icon_event(*app_, left_up);
  pump();
  EXPECT_FALSE(visible(main));
  kestrix::handle_tray_icon_event(*app_, left_up);
  pump();
  EXPECT_TRUE(visible(main));
  kestrix::handle_tray_menu_event(*app_, "unknown");
  kestrix::handle_tray_menu_event(*app_, "show");
  pump();
  EXPECT_TRUE(visible(main));
}

TEST_F(TrayAndWindows, CloseRuleHidesMainButClosesPreviews) {
  if (!shell::Tray::available()) GTEST_SKIP() << "no indicator library";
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
