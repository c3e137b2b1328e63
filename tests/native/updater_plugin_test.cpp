// The updater plugin against a local HTTPS server whose certificate comes
// from a test certificate authority made for the run.
#include <httplib.h>  // built with TLS support

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "../../shell/plugins/plugins.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int sh(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()); }

class UpdaterPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = test::temp_home() / "updater-plugin";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string d = dir_.string();
    // A certificate authority and a server certificate for 127.0.0.1.
    ok_ = sh("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=test-ca") == 0 &&
          sh("cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1") == 0 &&
          sh("cd " + d + " && printf 'subjectAltName=IP:127.0.0.1' > ext && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key "
                         "-CAcreateserial -out srv.pem -days 1 -extfile ext") == 0;
    std::string script = std::string(KESTRIX_SOURCE_DIR) + "/scripts/sign-release.mjs";
    ok_ = ok_ && sh("node " + script + " generate " + d + "/good > " + d + "/good.pub") == 0 &&
          sh("node " + script + " generate " + d + "/evil > " + d + "/evil.pub") == 0;
    std::ofstream(dir_ / "pkg") << "NEW PROGRAM " << std::string(200000, 'x');
    ok_ = ok_ && sh("node " + script + " sign " + d + "/pkg " + d + "/good/kestrix-update.key") == 0;
    std::ofstream(dir_ / "evil-pkg") << slurp(dir_ / "pkg");
    ok_ = ok_ && sh("node " + script + " sign " + d + "/evil-pkg " + d + "/evil/kestrix-update.key") == 0;
    setenv("KESTRIX_UPDATER_CA_BUNDLE", (dir_ / "ca.pem").c_str(), 1);
  }

  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "openssl or node missing";
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "srv.pem").c_str(), (dir_ / "srv.key").c_str());
    server_->Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(raw_manifest_.empty() ? manifest_.dump() : raw_manifest_, "application/json");
    });
    server_->Get("/pkg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(slurp(dir_ / "pkg"), "application/octet-stream");
    });
    server_->Get("/tampered", [](const httplib::Request&, httplib::Response& res) {
      std::string body = slurp(dir_ / "pkg");
      body[5] = 'Q';
      res.set_content(body, "application/octet-stream");
    });
    server_->Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      std::string body = slurp(dir_ / "pkg");
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body.size() / 2) return false;  // drop the connection halfway
                                 sink.write(body.data() + offset, std::min<size_t>(4096, body.size() / 2 - offset));
                                 return true;
                               });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    target_ = dir_ / "installed-kestrix";
    std::ofstream(target_) << "OLD PROGRAM";
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::unique_ptr<shell::App> make_app(const std::string& endpoint, const std::string& pubkey_file = "good.pub") {
    shell::Package pkg;
    pkg.config.identifier = "com.morvec.kestrix.app";
    pkg.config.version = "2.9.1";
    std::string pub = slurp(dir_ / pubkey_file);
    while (!pub.empty() && pub.back() == '\n') pub.pop_back();
    pkg.config.updater = {{"endpoints", {endpoint}}, {"pubkey", pub}};
    pkg.grants = shell::GrantTable::from_json(
                     R"({"windows":["main"],"commands":{"updater":["check","download","install","download_and_install"]}})")
                     .value();
    static const std::uint8_t icon[4096] = {};
    pkg.icon_rgba = icon;
    shell::Builder b;
    b.plugin(shell::plugins::updater());
    return std::move(shell::App::build(std::move(b), std::move(pkg)).value());
  }
  std::shared_ptr<test::RecordingReply> call(shell::App& app, const char* cmd, json args) {
    auto reply = std::make_shared<test::RecordingReply>();
    app.dispatch({&app, cmd, std::move(args), {"main", true}, reply});
    EXPECT_TRUE(reply->wait(20000)) << cmd;
    return reply;
  }
  std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void publish(const std::string& version, const std::string& pkg_path, const std::string& sig_file) {
    manifest_ = {{"version", version},
                 {"notes", "Fixes"},
                 {"pub_date", "2026-12-01T00:00:00Z"},
                 {"platforms", {{"linux-x86_64", {{"url", url(pkg_path)}, {"signature", slurp(dir_ / sig_file)}}},
                                {"linux-aarch64", {{"url", url(pkg_path)}, {"signature", slurp(dir_ / sig_file)}}}}}};
  }
  // Checks, then downloads and installs into the test's copy of the program.
  std::optional<std::string> update(shell::App& app) {
    auto check = call(app, "plugin:updater|check", {});
    if (check->error) return *check->error;
    if (!check->value || check->value->is_null()) return "no update";
    auto rid = (*check->value)["rid"].get<std::int64_t>();
    auto dl = call(app, "plugin:updater|download", {{"rid", rid}});
    if (dl->error) return *dl->error;
    auto st = shell::plugins::install_pending_update(app, rid, target_.string());
    if (!st) return st.error();
    return std::nullopt;
  }

  static inline fs::path dir_;
  static inline bool ok_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  json manifest_;
  std::string raw_manifest_;  // served instead of manifest_ when set
  fs::path target_;
};

}  // namespace

TEST_F(UpdaterPlugin, ANewerSignedReleaseIsInstalled) {
  publish("2.10.0", "/pkg", "pkg.sig");
  auto app = make_app(url("/latest.json"));
  auto check = call(*app, "plugin:updater|check", {});
  ASSERT_FALSE(check->error) << *check->error;
  EXPECT_EQ((*check->value)["version"], "2.10.0");
  EXPECT_EQ((*check->value)["currentVersion"], "2.9.1");
  EXPECT_EQ((*check->value)["body"], "Fixes");
  EXPECT_EQ(update(*app), std::nullopt);
  EXPECT_TRUE(slurp(target_) == slurp(dir_ / "pkg"));  // (not printed: 200 kB)
}

TEST_F(UpdaterPlugin, SameOrOlderVersionIsNoUpdate) {
  for (const char* v : {"2.9.1", "2.9.0", "2.9.1-rc.1"}) {
    publish(v, "/pkg", "pkg.sig");
    auto app = make_app(url("/latest.json"));
    auto check = call(*app, "plugin:updater|check", {});
    ASSERT_FALSE(check->error) << *check->error;
    EXPECT_TRUE(check->value->is_null()) << v;
  }
}

TEST_F(UpdaterPlugin, RefusalsLeaveTheProgramAsItWas) {
  struct Case {
    const char* what;
    const char* pkg;
    const char* sig;
    const char* pubkey;
    const char* error;
  } cases[] = {
      {"tampered package", "/tampered", "pkg.sig", "good.pub", "does not match"},
      {"signed with another key", "/pkg", "evil-pkg.sig", "good.pub", "another key"},
      {"program trusts another key", "/pkg", "pkg.sig", "evil.pub", "another key"},
      {"download cut halfway", "/cut", "pkg.sig", "good.pub", "update request failed"},
  };
  for (const auto& c : cases) {
    publish("3.0.0", c.pkg, c.sig);
    auto app = make_app(url("/latest.json"), c.pubkey);
    auto err = update(*app);
    ASSERT_TRUE(err) << c.what;
    EXPECT_NE(err->find(c.error), std::string::npos) << c.what << ": " << *err;
    EXPECT_TRUE(slurp(target_) == "OLD PROGRAM") << c.what;
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".kestrix-update-"), std::string::npos) << c.what;
  }
}

TEST_F(UpdaterPlugin, OnlyHttpsEndpoints) {
  publish("3.0.0", "/pkg", "pkg.sig");
  auto app = make_app("http://127.0.0.1:" + std::to_string(port_) + "/latest.json");
  auto check = call(*app, "plugin:updater|check", {});
  ASSERT_TRUE(check->error);
  EXPECT_NE(check->error->find("https://"), std::string::npos) << *check->error;
  // A package address that is not HTTPS is refused too.
  manifest_["platforms"]["linux-x86_64"]["url"] = "http://127.0.0.1/pkg";
  manifest_["platforms"]["linux-aarch64"]["url"] = "http://127.0.0.1/pkg";
  auto app2 = make_app(url("/latest.json"));
  auto err = update(*app2);
  ASSERT_TRUE(err);
  EXPECT_EQ(slurp(target_), "OLD PROGRAM");
}

TEST_F(UpdaterPlugin, HostileManifestsAreClearErrorsAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    std::string raw;
    const char* error;
  } cases[] = {
      {"version is a number", [](json& m) { m["version"] = 3; }, "", "\"version\" must be a text"},
      {"platforms is a list", [](json& m) { m["platforms"] = json::array({1}); }, "", "\"platforms\" must be an object"},
      {"entry is a text", [](json& m) { m["platforms"]["linux-x86_64"] = "x"; m["platforms"]["linux-aarch64"] = "x"; },
       "", "must be an object"},
      {"url is a number",
       [](json& m) { for (auto& [k, e] : m["platforms"].items()) e["url"] = 7; }, "", "\"url\" must be a text"},
      {"signature is a list",
       [](json& m) { for (auto& [k, e] : m["platforms"].items()) e["signature"] = json::array(); }, "",
       "\"signature\" must be a text"},
      {"package over plain HTTP",
       [](json& m) { for (auto& [k, e] : m["platforms"].items()) e["url"] = "http://127.0.0.1/pkg"; }, "",
       "not https://"},
      {"notes is an object", [](json& m) { m["notes"] = json::object(); }, "", "\"notes\" must be a text"},
      {"a huge body", nullptr, "{\"version\":\"3.0.0\",\"notes\":\"" + std::string(3 << 20, 'x') + "\"}",
       "response too large"},
      {"nested far too deep", nullptr, std::string(100000, '[') + std::string(100000, ']'), "nested too deeply"},
  };
  for (auto& c : cases) {
    publish("3.0.0", "/pkg", "pkg.sig");
    raw_manifest_ = c.raw;
    if (c.spoil) c.spoil(manifest_);
    auto app = make_app(url("/latest.json"));
    auto check = call(*app, "plugin:updater|check", {});
    ASSERT_TRUE(check->error) << c.what;
    EXPECT_NE(check->error->find(c.error), std::string::npos) << c.what << ": " << *check->error;
    // Nothing is pending: no download can follow.
    auto dl = call(*app, "plugin:updater|download", {{"rid", 1}});
    EXPECT_TRUE(dl->error) << c.what;
    EXPECT_EQ(slurp(target_), "OLD PROGRAM") << c.what;
  }
  raw_manifest_.clear();
}

TEST_F(UpdaterPlugin, WrongTypedArgumentsAreArgumentErrors) {
  publish("3.0.0", "/pkg", "pkg.sig");
  auto app = make_app(url("/latest.json"));
  for (auto [cmd, args] : std::vector<std::pair<const char*, json>>{
           {"plugin:updater|check", {{"timeout", "soon"}}},
           {"plugin:updater|download", {{"rid", "1"}}},
           {"plugin:updater|install", {{"rid", json::array()}}},
           {"plugin:updater|download_and_install", {{"rid", 1.5}}}}) {
    auto r = call(*app, cmd, args);
    ASSERT_TRUE(r->error) << cmd;
    EXPECT_NE(r->error->find("invalid args"), std::string::npos) << cmd << ": " << *r->error;
  }
}
