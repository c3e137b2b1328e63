// The package, the capability check and the dispatch of bridge calls.
#include <fstream>

#include "../../src/context.hpp"
#include "../../src/lib.hpp"
#include "test_support.hpp"

namespace {

// Builds the app from the real package with the program's own command handler, so the tests below
// meet the configuration and grants it carries. No plugin is added here, yet plugin:app|version is
// answered in the dispatch test.
std::unique_ptr<shell::App> make_app() {
  test::temp_home();
  auto pkg = kestrix::build_application_context();
  // Only EXPECT works in a function that returns a value; ASSERT needs one that returns nothing.
  EXPECT_TRUE(pkg.ok());
  shell::Builder b;
  b.invoke_handler(kestrix::invoke_handler);
  auto app = shell::App::build(std::move(b), std::move(pkg.value()));
  EXPECT_TRUE(app.ok());
  return std::move(app.value());
}

}  // namespace

// Pins what the built package holds. A new version number must be changed here and in the dispatch
// test, which expects the same text from plugin:app|version.
TEST(Package, ConfigurationAndAssets) {
  auto pkg = kestrix::build_application_context();
  ASSERT_TRUE(pkg.ok()) << pkg.error();
  const auto& c = pkg.value().config;
  EXPECT_EQ(c.product_name, "Kestrix");
  EXPECT_EQ(c.version, "2.9.1");
  EXPECT_EQ(c.identifier, "com.morvec.kestrix.app");
  // Checked with ASSERT, since the next line takes the first window.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Kestrix");
  EXPECT_EQ(w.width, 1180);
  EXPECT_EQ(w.height, 760);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_EQ(pkg.value().icon_rgba.size(), 4096u);
  // With four bytes to a pixel, alpha sits at 3, 7, 11 and so on up to 4095: 1024 pixels, each
  // fully opaque. ASSERT stops at the first bad one instead of reporting them all.
  for (size_t i = 3; i < 4096; i += 4) ASSERT_EQ(pkg.value().icon_rgba[i], 255) << "pixel alpha at " << i;
  // The page is whole: index, one script, one style sheet, the icon.
  auto has = [&](std::string_view p) {
    // Asset paths begin with a slash and must match in full, unlike the window's url above, which
    // has none.
    for (const auto& e : pkg.value().assets)
      if (e.path == p) return true;
    return false;
  };
  EXPECT_TRUE(has("/index.html"));
  EXPECT_TRUE(has("/assets/index.js"));
  EXPECT_TRUE(has("/assets/index.css"));
  EXPECT_TRUE(has("/app-icon.png"));
}

// Asks the grant table directly, without an app: first who may call which command, then which
// scope entries come with it.
TEST(Grants, TableAndScopes) {
  auto pkg = kestrix::build_application_context();
  ASSERT_TRUE(pkg.ok());
  const auto& g = pkg.value().grants;
  // The 165 commands of the shell's groups, plus the program's own group for
  // the secret store, the updater's query of what this copy can do and its
  // cancel of a running download.
  EXPECT_EQ(g.size(), 170u);
  EXPECT_TRUE(g.allows("plugin:updater|info", {"main", true}));
  EXPECT_TRUE(g.allows("plugin:updater|cancel", {"main", true}));
  EXPECT_TRUE(g.allows("plugin:secrets|get", {"main", true}));
  EXPECT_FALSE(g.allows("plugin:secrets|get", {"preview-1", true}));
  // An origin is a window label and a flag. The remote one shares the label "main", so a table
  // that looked at labels alone would wrongly let it through.
  const shell::CallOrigin main{"main", true}, remote{"main", false}, preview{"preview-1", true};
  struct Case {
    const char* cmd;
    // Refers to the three origins above, which live as long as the table does.
    const shell::CallOrigin& origin;
    bool allowed;
  } cases[] = {
      {"plugin:window|minimize", main, true},
      {"plugin:window|start_dragging", main, true},
      {"plugin:sql|execute", main, true},
      {"plugin:store|get", main, true},
      {"plugin:app|version", main, true},
      {"plugin:window|hide", main, false},
      {"plugin:window|set_title", main, false},
      {"plugin:fs|write_file", main, true},
      {"plugin:fs|remove_file", main, false},
      {"plugin:window|minimize", remote, false},
      {"plugin:window|minimize", preview, false},
      {"plugin:sql|execute", preview, false},
      {"plugin:window|Minimize", main, false},
      {"plugin:window|minimize ", main, false},
  };
  // Names match exactly: "Minimize" with a capital and "minimize " with a trailing space are both
  // refused, and granting one window command does not grant its neighbours.
  for (const auto& c : cases) EXPECT_EQ(g.allows(c.cmd, c.origin), c.allowed) << c.cmd;

  auto http = g.scope_for("plugin:http|fetch");
  ASSERT_EQ(http.allow.size(), 6u);
  EXPECT_EQ(http.allow[0], nlohmann::json({{"url", "http://*"}}));
  EXPECT_EQ(g.scope_for("plugin:sql|load").allow, std::vector<nlohmann::json>{nlohmann::json({{"path", "**/chat.db"}})});
  // An allowed command may carry no scope at all. The empty list here does not mean refusal, as
  // the same command is allowed for main above.
  EXPECT_TRUE(g.scope_for("plugin:sql|execute").allow.empty());
  auto fs = g.scope_for("plugin:fs|read_file");
  // The program's own folders only: nothing of the home folder.
  ASSERT_EQ(fs.allow.size(), 10u);
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  for (const auto& e : fs.allow) EXPECT_EQ(e["path"].get<std::string>().rfind("$APP", 0), 0u) << e;
  EXPECT_EQ(g.scope_for("plugin:opener|open_url").allow.size(), 8u);
  EXPECT_EQ(shell::acl_refusal("plugin:window|hide"), "Command plugin:window|hide not allowed by ACL");
}

// Sends each row through the whole dispatch and compares either the value or a part of the error,
// covering origin, name and arguments.
TEST(Dispatch, OwnCommandsPluginsAndRefusals) {
  auto app = make_app();
  struct Case {
    std::string cmd;
    nlohmann::json args;
    shell::CallOrigin origin;
    // nullopt means the value is not compared, as in the first greet row. A JSON null is a real
    // expectation: the command must answer with null.
    std::optional<nlohmann::json> value;
    std::string error;  // substring; empty when the call succeeds
  } cases[] = {
      {"greet", {{"name", "Ada"}}, {"main", true}, std::nullopt, ""},
      {"greet", {{"name", "Ada"}}, {"preview-1", true}, std::nullopt, "Command greet not allowed by ACL"},
      {"greet", {{"name", "Ada"}}, {"main", false}, std::nullopt, "Command greet not allowed by ACL"},
      {"Greet", {{"name", "Ada"}}, {"main", true}, std::nullopt, "command Greet not found"},
      {"fetch", {}, {"main", true}, std::nullopt, "command fetch not found"},
      {"greet", nlohmann::json::object(), {"main", true}, std::nullopt, "`name` for command `greet`: missing"},
      {"greet", {{"name", nullptr}}, {"main", true}, std::nullopt, "expected a string, found null"},
      {"set_tray_icon_visibility", {{"visible", "true"}}, {"main", true}, std::nullopt, "expected a boolean"},
      {"set_tray_icon_visibility", {{"visible", false}}, {"main", true}, nlohmann::json(nullptr), ""},
      {"hide_window", {{"extra", 1}}, {"main", true}, nlohmann::json(nullptr), ""},
      {"show_window", {}, {"main", true}, nlohmann::json(nullptr), ""},
      {"plugin:app|version", {}, {"main", true}, nlohmann::json("2.9.1"), ""},
      {"plugin:app|version", {}, {"preview-1", true}, std::nullopt, "Command plugin:app|version not allowed by ACL"},
      {"plugin:window|hide", {}, {"main", true}, std::nullopt, "Command plugin:window|hide not allowed by ACL"},
      {"plugin:nope|x", {}, {"main", true}, std::nullopt, "Command plugin:nope|x not allowed by ACL"},
  };
  // The rows also fix which error comes first. An unknown plugin command is refused by the ACL, so
  // its name is not revealed as missing, while an unknown command of the program itself is "not
  // found". Extra arguments, and none at all, are accepted by commands that need none.
  for (auto& c : cases) {
    auto reply = std::make_shared<test::RecordingReply>();
    shell::Invocation inv;
    inv.app = app.get();
    inv.command = c.cmd;
    inv.args = c.args;
    inv.origin = c.origin;
    // The test keeps its own share of the reply, because the invocation is moved away in the next
    // step.
    inv.reply = reply;
    app->dispatch(std::move(inv));
    // The answer may arrive after dispatch returns, so nothing is read before the wait succeeds.
    ASSERT_TRUE(reply->wait()) << c.cmd;
    if (c.error.empty()) {
      EXPECT_FALSE(reply->error) << c.cmd << ": " << reply->error.value_or("");
      if (c.value) {
        EXPECT_EQ(reply->value, c.value) << c.cmd;
      }
    } else {
      // The next line dereferences the error, so the test must stop here if there is none.
      ASSERT_TRUE(reply->error) << c.cmd;
      EXPECT_NE(reply->error->find(c.error), std::string::npos) << c.cmd << ": " << *reply->error;
    }
  }
}

// The argument may stand anywhere in the list, but it has to match whole, with its dashes and in
// lower case.
TEST(Startup, AutostartArgumentMatchesExactly) {
  EXPECT_TRUE(kestrix::start_hidden_from({"kestrix", "--autostart"}));
  EXPECT_TRUE(kestrix::start_hidden_from({"--autostart"}));  // the program's own name counts
  EXPECT_TRUE(kestrix::start_hidden_from({"kestrix", "--x", "--autostart", "--y"}));
  EXPECT_FALSE(kestrix::start_hidden_from({"kestrix", "--autostartX"}));
  EXPECT_FALSE(kestrix::start_hidden_from({"kestrix", "--AUTOSTART"}));
  EXPECT_FALSE(kestrix::start_hidden_from({"kestrix", "autostart"}));
  EXPECT_FALSE(kestrix::start_hidden_from({"kestrix"}));
}

// The setting is looked up in the store file under "config", then at its top level, then in the
// fallback file in the same order. The first boolean found decides, even if it is false: in the
// fifth row the store's false wins over the fallback's true.
TEST(CloseToTray, SettingLookupOrder) {
  const auto& home = test::temp_home();
  const auto store_file = home / "data" / "com.morvec.kestrix.app" / "config.json";
  const auto fallback_file = home / "config" / "com.morvec.kestrix.app" / "config.json";
  std::filesystem::create_directories(store_file.parent_path());
  std::filesystem::create_directories(fallback_file.parent_path());
  struct Case {
    const char* store;     // nullptr: no file
    const char* fallback;  // nullptr: no file
    bool expected;
  } cases[] = {
      {R"({"config":{"minimizeToTrayOnClose":false},"minimizeToTrayOnClose":true})", nullptr, false},
      {R"({"config":{"theme":"dark"},"minimizeToTrayOnClose":true})", nullptr, true},
      {R"({"config":{"minimizeToTrayOnClose":"true"}})", nullptr, false},
      {R"({"config":"text","minimizeToTrayOnClose":true})", nullptr, true},
      {R"({"config":[1,2],"minimizeToTrayOnClose":false})", R"({"minimizeToTrayOnClose":true})", false},
      {nullptr, nullptr, false},
      {R"({"config":{}})", R"({"minimizeToTrayOnClose":true})", true},
      {R"({"config":{}})", R"({"config":{"minimizeToTrayOnClose":true},"minimizeToTrayOnClose":false})", true},
      {"not json", R"({"minimizeToTrayOnClose":true})", true},
      {R"({"config":{"minimizeToTrayOnClose":true}})", "not json", true},
      {nullptr, "not json", false},
      {R"({"minimizeToTrayOnClose":1})", R"({"minimizeToTrayOnClose":null})", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Both files go before each row, so a row with nullptr really runs without that file and not
    // with the one of the row before.
    std::filesystem::remove(store_file);
    std::filesystem::remove(fallback_file);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // app reads it.
    if (c.store) std::ofstream(store_file) << c.store;
    if (c.fallback) std::ofstream(fallback_file) << c.fallback;
    // A new app for each row starts with no store open, so values held in memory from the previous
    // row cannot answer.
    auto app = make_app();
    // Values of the wrong type never count as true: neither the text "true" nor the number 1 does.
    // A file that is not JSON is passed over, so in the ninth row the fallback decides.
    EXPECT_EQ(kestrix::should_minimize_to_tray(*app), c.expected) << "case " << i;
    ++i;
  }

  // A value set in the open store but not yet saved is seen at once.
  std::filesystem::remove(store_file);
  std::filesystem::remove(fallback_file);
  auto app = make_app();
  // With neither file present the answer is false, which gives the change below something to be
  // measured against.
  EXPECT_FALSE(kestrix::should_minimize_to_tray(*app));
  // Opens the store through the app's own registry by the same path and never saves it. The true
  // that follows can only come from memory.
  app->stores().open(store_file.string())->set("config", {{"minimizeToTrayOnClose", true}});
  EXPECT_TRUE(kestrix::should_minimize_to_tray(*app));
}
