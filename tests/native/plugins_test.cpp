// The plugins' own logic: SQL binding, the settings store, path and URL
// scopes, the autostart entry and the secret store.
#include <libsecret/secret.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "../../shell/plugins/autostart.hpp"
#include "../../shell/plugins/plugins.hpp"
#include "../../shell/plugins/sql_engine.hpp"
#include "../../shell/scope.hpp"
#include "../../shell/store.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path fresh_dir(const char* name) {
  fs::path d = test::temp_home() / name;
  // Removes what an earlier run left, so each test starts empty. Tests need different names, or
  // they would delete each other's files.
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string slurp(const fs::path& p) {
  // A file that cannot be opened gives an empty text and no error, so a missing file shows up in
  // the comparison that follows.
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Sql, BindsDollarParametersByNumberAndByType) {
  auto conn = shell::sql::Connection::open((fresh_dir("sql1") / "t.db").string());
  ASSERT_TRUE(conn.ok()) << conn.error();
  auto& c = *conn.value();
  ASSERT_TRUE(c.execute("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d, e)", json::array()).ok());
  // The columns and the numbers are deliberately out of step: b takes $2, which is 42, and a takes
  // $1, which is "first". Binding by position in the text would swap them.
  auto r = c.execute("INSERT INTO t (b, a, c, d, e) VALUES ($2, $1, $3, $4, $5)",
                     json::array({"first", 42, 1.5, nullptr, json::array({1, 2})}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), json::array({1, 1}));
  auto rows = c.select("SELECT a, b, c, d, e, typeof(b) AS tb FROM t WHERE a = $1", json::array({"first"}));
  ASSERT_TRUE(rows.ok()) << rows.error();
  // Null stays null, and an array is stored as its JSON text, so e comes back as the string
  // "[1,2]" and not as an array.
  EXPECT_EQ(rows.value(), json::parse(R"([{"a":"first","b":42,"c":1.5,"d":null,"e":"[1,2]","tb":"integer"}])"));
  // The same number used twice binds the same value; a boolean is 1 or 0.
  ASSERT_TRUE(c.execute("INSERT INTO t (a, b, c) VALUES ($1, $2, $2)", json::array({"x", true})).ok());
  EXPECT_EQ(c.select("SELECT b, c FROM t WHERE a = 'x'", json::array()).value(), json::parse(R"([{"b":1,"c":1.0}])"));
  // A value that looks like SQL stays data.
  ASSERT_TRUE(c.execute("INSERT INTO t (a) VALUES ($1)", json::array({"'); DROP TABLE t; --"})).ok());
  // Three rows, from the three inserts of this test; the count also shows that the table is still
  // there.
  EXPECT_EQ(c.select("SELECT count(*) AS n FROM t", json::array()).value()[0]["n"], 3);
}

TEST(Sql, ErrorsRunNothingAndForeignKeysHold) {
  auto conn = shell::sql::Connection::open((fresh_dir("sql2") / "t.db").string());
  ASSERT_TRUE(conn.ok());
  auto& c = *conn.value();
  ASSERT_TRUE(c.execute("CREATE TABLE p (id TEXT PRIMARY KEY);"
                        "CREATE TABLE k (id TEXT, pid TEXT REFERENCES p(id) ON DELETE CASCADE);",
                        json::array())
                  .ok());
  struct Case {
    const char* query;
    // The number of values must fit the highest parameter number: $1 with none or with two fails,
    // and so does $2 with one, though that text has a single parameter.
    json values;
    // Only a part of the message, looked up with find, so the rest of the wording may change.
    const char* error;
  } cases[] = {
      {"SELEC 1", json::array(), "syntax error"},
      {"INSERT INTO p VALUES ($1)", json::array(), "wrong number of parameters"},
      {"INSERT INTO p VALUES ($1)", json::array({"a", "b"}), "wrong number of parameters"},
      {"INSERT INTO p VALUES ($2)", json::array({"a"}), "wrong number of parameters"},
      {"INSERT INTO p VALUES (:name)", json::array({"a"}), "use $1"},
      {"INSERT INTO k VALUES ('1', 'missing')", json::array(), "FOREIGN KEY"},
      {"INSERT INTO p VALUES ('ok'); INSERT INTO nope VALUES (1)", json::array(), "no such table"},
  };
  for (const auto& cs : cases) {
    auto r = c.execute(cs.query, cs.values);
    ASSERT_FALSE(r.ok()) << cs.query;
    EXPECT_NE(r.error().find(cs.error), std::string::npos) << cs.query << ": " << r.error();
  }
  // The failed two-statement text ran nothing.
  EXPECT_EQ(c.select("SELECT count(*) AS n FROM p", json::array()).value()[0]["n"], 0);

  ASSERT_TRUE(c.execute("INSERT INTO p VALUES ($1)", json::array({"a"})).ok());
  // $2 is used in both rows, so ('1','a') and ('2','a') both point to the parent "a".
  ASSERT_TRUE(c.execute("INSERT INTO k VALUES ($1, $2), ($3, $2)", json::array({"1", "a", "2"})).ok());
  auto del = c.execute("DELETE FROM p WHERE id = $1", json::array({"a"}));
  ASSERT_TRUE(del.ok());
  // The first element is the number of rows deleted by the statement itself: the two rows removed
  // by the cascade are not in it.
  EXPECT_EQ(del.value()[0], 1);
  // SQLite does not enforce foreign keys by default, so the cascade depends on the connection
  // having turned them on.
  EXPECT_EQ(c.select("SELECT count(*) AS n FROM k", json::array()).value()[0]["n"], 0);
}

TEST(Store, OneInstanceAtomicSaveAndCorruptFileKept) {
  auto dir = fresh_dir("store");
  auto path = (dir / "config.json").string();
  shell::StoreRegistry reg;
  auto a = reg.open(path);
  EXPECT_EQ(a, reg.open(path));  // one instance per file
  a->set("config", {{"theme", "dark"}});
  // Read through a second open() before any save: the value is there because both names lead to
  // the same instance, not because it reached the file.
  EXPECT_EQ(reg.open(path)->get("config"), json({{"theme", "dark"}}));
  ASSERT_TRUE(a->save().ok());
  EXPECT_EQ(json::parse(slurp(path)), json({{"config", {{"theme", "dark"}}}}));
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "config.json");  // no temp file left

  // A file that is not JSON is moved aside, never overwritten.
  std::ofstream(path) << "{ half written";
  // A second registry is needed, because the first one already holds an instance for this path and
  // would hand that out without reading the broken file.
  shell::StoreRegistry reg2;
  auto b = reg2.open(path);
  // A broken file does not make open() fail: the store starts empty and tells the problem through
  // load_problem().
  EXPECT_FALSE(b->load_problem().empty());
  EXPECT_EQ(b->snapshot(), json::object());
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("config.json.corrupt-", 0) == 0) {
      ++aside;
      EXPECT_EQ(slurp(e.path()), "{ half written");
    }
  }
  EXPECT_EQ(aside, 1);
  b->set("k", 1);
  // After the broken file was moved aside, the original path is free for normal saves again.
  ASSERT_TRUE(b->save().ok());
  EXPECT_EQ(json::parse(slurp(path)), json({{"k", 1}}));
}

TEST(Scope, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"/h/*", "/h/a", true},         {"/h/*", "/h/a/b", false},     {"/h/**", "/h/a/b/c", true},
      {"/h/**", "/h", false},         {"**/chat.db", "/x/y/chat.db", true}, {"/a/**/b", "/a/b", true},
      {"/a/**/b", "/a/x/y/b", true},  {"/a/*/b", "/a/x/y/b", false}, {"/h", "/h", true},
      {"/h", "/hx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  std::vector<json> urls = {{{"url", "http://*"}}, {{"url", "https://*"}}, {{"url", "mailto:*"}}, {{"url", "tel:*"}}};
  for (const char* ok : {"https://ollama.example/library?q=a", "http://localhost:11434/x", "mailto:a@b.c", "tel:+123"})
    EXPECT_TRUE(shell::url_in_scope(ok, urls)) << ok;
  // The pattern must fit from the first character, so a leading space or the scheme "httpx" is
  // refused.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "httpx://y", " https://x"})
    EXPECT_FALSE(shell::url_in_scope(bad, urls)) << bad;
}

TEST(Scope, PathsResolveBeforeTheCheck) {
  const auto& home = test::temp_home();
  fs::create_directories(home / "docs" / "deep");
  std::ofstream(home / "docs" / "deep" / "a.txt") << "a";
  // Creating a link fails if the name is taken, so one left by an earlier run goes first.
  fs::remove(home / "escape");
  fs::create_symlink("/etc", home / "escape");
  std::vector<json> scope = {{{"path", "$HOME"}}, {{"path", "$HOME/**"}}, {{"path", "$APPCONFIG/*"}}};
  const std::string id = "com.morvec.kestrix.app";
  // Resolves first and compares afterwards, as the scope check expects; a path that cannot be
  // resolved counts as out of scope.
  auto check = [&](const std::string& p) {
    auto r = shell::resolve_path(p);
    return r.ok() && shell::path_in_scope(r.value(), scope, id);
  };
  EXPECT_TRUE(check((home / "docs/deep/a.txt").string()));
  // The file does not exist. Resolving must work all the same, or no new file could be created in
  // scope.
  EXPECT_TRUE(check((home / "docs/deep/not-yet.txt").string()));
  EXPECT_TRUE(check(home.string()));
  EXPECT_TRUE(check((home / "config/com.morvec.kestrix.app/chat.db").string()));
  EXPECT_FALSE(check("/etc/hostname"));
  EXPECT_FALSE(check((home / "docs/../../../etc/hostname").string()));
  EXPECT_FALSE(check((home / "escape/hostname").string()));  // a link out of scope
  EXPECT_FALSE(check("relative/path"));
  // The length of 8 keeps the zero byte and the "b" behind it; without it the string would end at
  // "/tmp/a" and the check would test nothing.
  EXPECT_FALSE(shell::resolve_path(std::string("/tmp/a\0b", 8)).ok());
}

TEST(Autostart, EntryContent) {
  EXPECT_EQ(shell::plugins::autostart_entry("Kestrix", "/opt/kestrix/kestrix", {"--autostart"}),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Kestrix\nComment=Kestrix startup script\n"
            "Exec=/opt/kestrix/kestrix --autostart\nStartupNotify=false\nTerminal=false\n");
  // Spaces separate arguments in an Exec line, so a program path that contains one has to be
  // quoted; the plain argument stays as it is.
  EXPECT_NE(shell::plugins::autostart_entry("Kestrix", "/home/a b/kestrix", {"--autostart"})
                .find("Exec=\"/home/a b/kestrix\" --autostart\n"),
            std::string::npos);
  EXPECT_EQ(shell::plugins::autostart_entry_path("Kestrix"), (test::temp_home() / "config/autostart/Kestrix.desktop").string());
  // The encoding after the dot is dropped and "_" becomes "-". The "C" locale names no language,
  // so it gives no value.
  EXPECT_EQ(shell::plugins::bcp47_from_posix("zh_CN.UTF-8"), "zh-CN");
  EXPECT_EQ(shell::plugins::bcp47_from_posix("en_GB"), "en-GB");
  EXPECT_EQ(shell::plugins::bcp47_from_posix("C.UTF-8"), std::nullopt);
}

TEST(Secrets, RoundTripThroughTheDesktopStore) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
  test::temp_home();
  shell::Package pkg;
  pkg.config.identifier = "com.morvec.kestrix.app";
  pkg.config.product_name = "Kestrix";
  // Grants the window "main" just the three commands that the test calls.
  pkg.grants = shell::GrantTable::from_json(R"({"windows":["main"],"commands":{"secrets":["get","set","delete"]}})").value();
  // Static, so the bytes outlive the app that receives the package.
  static const std::uint8_t icon[4096] = {};
  pkg.icon_rgba = icon;
  shell::Builder b;
  b.plugin(shell::plugins::secrets());
  auto app = shell::App::build(std::move(b), std::move(pkg));
  ASSERT_TRUE(app.ok());
  // Waits up to 10 s for each reply before it returns, so the commands run strictly one after
  // another and a get sees the set before it.
  auto call = [&](const char* cmd, json args) {
    auto reply = std::make_shared<test::RecordingReply>();
    app.value()->dispatch({app.value().get(), cmd, std::move(args), {"main", true}, reply});
    EXPECT_TRUE(reply->wait(10000)) << cmd;
    return reply;
  };
  auto set = call("plugin:secrets|set", {{"key", "server-native"}, {"value", "s3cr\xc3\xa9t"}});
  // A session bus can be there without a secret store behind it. Only that error skips the test;
  // any other one fails on the next line.
  if (set->error && set->error->find("not available") != std::string::npos) GTEST_SKIP() << *set->error;
  ASSERT_FALSE(set->error) << *set->error;
  EXPECT_EQ(call("plugin:secrets|get", {{"key", "server-native"}})->value, json("s3cr\xc3\xa9t"));
  EXPECT_FALSE(call("plugin:secrets|delete", {{"key", "server-native"}})->error);
  // A key that was deleted answers with null.
  EXPECT_EQ(call("plugin:secrets|get", {{"key", "server-native"}})->value, json(nullptr));
  EXPECT_TRUE(call("plugin:secrets|get", {{"key", ""}})->error);
}
