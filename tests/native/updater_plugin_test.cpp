// The updater plugin against a local HTTPS server whose certificate comes
// from a test certificate authority made for the run.
#include <httplib.h>  // built with TLS support

#include <glib.h>
#include <sys/utsname.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "../../shell/paths.hpp"
#include "../../shell/plugins/plugins.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened gives an empty string, not an error. The test with a missing
  // public key builds on this.
  ss << in.rdbuf();
  return ss.str();
}

// The parentheses make the redirection cover the whole && chain, not just its last command. The
// result is 0 only when the chain succeeds.
int sh(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()); }

// On a 64-bit PC this gives "linux-x86_64". The same text is the manifest's key under "platforms"
// and the end of a release's file name, so the two must stay equal.
std::string platform() {
  struct utsname u;
  uname(&u);
  return std::string("linux-") + u.machine;
}

// Static members hold what the suite prepares once, as making keys and signing is slow; the
// server, its thread and the manifest belong to one test. The tests share dir_, so a file one of
// them leaves there is seen by the next.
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
    // The public key goes to standard output and is saved as good.pub, while the signing steps
    // below expect the secret key as kestrix-update.key in the folder. The second pair, "evil", is
    // just as valid but is not the one a program trusts by default.
    std::string script = std::string(KESTRIX_SOURCE_DIR) + "/scripts/sign-release.mjs";
    ok_ = ok_ && sh("node " + script + " generate " + d + "/good > " + d + "/good.pub") == 0 &&
          sh("node " + script + " generate " + d + "/evil > " + d + "/evil.pub") == 0;
    // The package is 200012 bytes long: 12 of heading and 200000 of filler. The temporary stream
    // closes at the end of the statement, so the bytes are on disk before the copies are made.
    std::ofstream(dir_ / "pkg") << "NEW PROGRAM " << std::string(200000, 'x');
    // The package signed under the release names the tests announce (the
    // signature names its file), with the good key and the other.
    for (const char* version : {"2.9.0", "2.10.0", "3.0.0"}) {
      for (const char* key : {"good", "evil"}) {
        // For example good/kestrix-3.0.0-linux-x86_64. The contents are the same under every name
        // and key, so only the signatures tell the copies apart.
        fs::path named = dir_ / key / ("kestrix-" + std::string(version) + "-" + platform());
        fs::copy_file(dir_ / "pkg", named, fs::copy_options::overwrite_existing);
        // The signature is expected next to the package with ".sig" added, which is where publish
        // looks for it.
        ok_ = ok_ && sh("node " + script + " sign " + named.string() + " " + d + "/" + key + "/kestrix-update.key") == 0;
      }
    }
    // Same bytes and the trusted key, but another platform in the name: a refusal of this one can
    // come only from the signed name.
    fs::path other_platform = dir_ / "good" / "kestrix-3.0.0-linux-otherarch";
    fs::copy_file(dir_ / "pkg", other_platform, fs::copy_options::overwrite_existing);
    ok_ = ok_ && sh("node " + script + " sign " + other_platform.string() + " " + d + "/good/kestrix-update.key") == 0;
  }

  void SetUp() override {
    // A skip here keeps the test's body from running, but TearDown still runs, with no server and
    // no thread.
    if (!ok_) GTEST_SKIP() << "openssl or node missing";
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "srv.pem").c_str(), (dir_ / "srv.key").c_str());
    // The manifest is read when a request comes, not when the route is set up, so a test may
    // publish after the server has started, and more than once.
    server_->Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(raw_manifest_.empty() ? manifest_.dump() : raw_manifest_, "application/json");
    });
    server_->Get("/pkg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(slurp(dir_ / "pkg"), "application/octet-stream");
    });
    server_->Get("/tampered", [](const httplib::Request&, httplib::Response& res) {
      std::string body = slurp(dir_ / "pkg");
      // Turns "NEW PROGRAM" into "NEW PQOGRAM". The length stays the same, so only a check of the
      // contents can notice.
      body[5] = 'Q';
      res.set_content(body, "application/octet-stream");
    });
    server_->Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      std::string body = slurp(dir_ / "pkg");
      // The full length is announced up front, so the client can tell that half a body is
      // incomplete. The provider runs after this handler has returned, which is why it captures
      // body by value.
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Half is 100006 bytes: 24 writes of 4096 make 98304, the min
                                 // cuts the next to 1702, and the call after that returns false.
                                 if (offset >= body.size() / 2) return false;  // drop the connection halfway
                                 sink.write(body.data() + offset, std::min<size_t>(4096, body.size() / 2 - offset));
                                 return true;
                               });
    });
    // Sends half the package, then nothing until the test ends.
    server_->Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::string body = slurp(dir_ / "pkg");
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                 // The first call sends all 100006 bytes of the half in one write.
                                 // The next call starts at that offset, falls through to the wait
                                 // and keeps the connection open without sending.
                                 if (offset < body.size() / 2) {
                                   sink.write(body.data() + offset, body.size() / 2 - offset);
                                   return true;
                                 }
                                 while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 return false;
                               });
    });
    // The package at about 1 KB/s.
    server_->Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      std::string body = slurp(dir_ / "pkg");
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Looked at before each piece, so the end of a test does not have
                                 // to wait for the rest of the package.
                                 if (stopping_) return false;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(250));
                                 // 256 bytes every 250 ms is 1024 bytes a second. The whole
                                 // package would need about 195 seconds, so a limit that looks at
                                 // the first minute strikes long before the end. The min keeps the
                                 // last piece inside the body.
                                 sink.write(body.data() + offset, std::min<size_t>(256, body.size() - offset));
                                 return true;
                               });
    });
    server_->Get("/silent.json", [this](const httplib::Request&, httplib::Response& res) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Reached only when the test is being torn down, so during the test the client gets no
      // answer at all, not even a status.
      res.status = 503;
    });
    // The system picks a free port, so runs side by side do not collide. Binding comes before the
    // thread starts because url needs port_. The wait below then keeps a test from sending
    // requests, or TearDown from calling stop, before the server is running.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Written anew for each test, as an earlier one may have installed over it. "OLD PROGRAM" is
    // what the refusal tests expect to find again.
    target_ = dir_ / "installed-kestrix";
    std::ofstream(target_) << "OLD PROGRAM";
  }
  void TearDown() override {
    // Must come first: the stalling and silent handlers loop until this is set, and the join below
    // would otherwise wait for them for ever.
    stopping_ = true;
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // A program trusting the test's certificate authority, as the update
  // test's entry point makes it; `trust_test_ca` false is the release program.
  std::unique_ptr<shell::App> make_app(const std::string& endpoint, const std::string& pubkey_file = "good.pub",
                                       bool trust_test_ca = true) {
    shell::Package pkg;
    // Left unset, the program knows nothing of the test's authority and the server's certificate
    // fails its check.
    if (trust_test_ca) pkg.config.updater_ca_bundle = (dir_ / "ca.pem").string();
    pkg.config.identifier = "com.morvec.kestrix.app";
    // Lies between the announced 2.9.0 and 2.10.0. The latter is newer by number but smaller when
    // compared as text, so a plain string comparison would miss that update.
    pkg.config.version = "2.9.1";
    pkg.config.package_name = "kestrix";
    // The saved key ends with a newline from the script's output, which is stripped so that the
    // setting holds the key alone. A name with no file behind it leaves the key empty.
    std::string pub = slurp(dir_ / pubkey_file);
    while (!pub.empty() && pub.back() == '\n') pub.pop_back();
    pkg.config.updater = {{"endpoints", {endpoint}}, {"pubkey", pub}};
    // Grants are given by window and command. The tests send as window "main", so a command
    // missing from this list would be refused before it reached the plugin.
    pkg.grants = shell::GrantTable::from_json(
                     R"({"windows":["main"],"commands":{"updater":["cancel","check","download","info","install","download_and_install"]}})")
                     .value();
    // Static, so the bytes outlive each program made here, whether or not the package copies them.
    static const std::uint8_t icon[4096] = {};
    pkg.icon_rgba = icon;
    shell::Builder b;
    b.plugin(shell::plugins::updater());
    return std::move(shell::App::build(std::move(b), std::move(pkg)).value());
  }
  std::shared_ptr<test::RecordingReply> call(shell::App& app, const char* cmd, json args) {
    // The reply is shared because it may be filled in after this function has stopped waiting.
    // Twenty seconds suit the quick commands; tests of slow downloads dispatch by hand and wait
    // longer.
    auto reply = std::make_shared<test::RecordingReply>();
    app.dispatch({&app, cmd, std::move(args), {"main", true}, reply});
    EXPECT_TRUE(reply->wait(20000)) << cmd;
    return reply;
  }
  std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // Announces `version` for this platform with a package and a signature
  // file ("good/kestrix-3.0.0-linux-x86_64.sig"); by default the good key's
  // signature of that very release.
  void publish(const std::string& version, const std::string& pkg_path, std::string sig_file = "") {
    // With version 3.0.0 on x86_64 an empty sig_file becomes
    // "good/kestrix-3.0.0-linux-x86_64.sig". Only 2.9.0, 2.10.0 and 3.0.0 have signatures, so
    // another version must name one of those.
    if (sig_file.empty()) sig_file = "good/kestrix-" + version + "-" + platform() + ".sig";
    manifest_ = {{"version", version},
                 {"notes", "Fixes"},
                 {"pub_date", "2026-12-01T00:00:00Z"},
                 {"platforms", {{platform(), {{"url", url(pkg_path)}, {"signature", slurp(dir_ / sig_file)}}}}}};
  }
  // Checks, then downloads and installs into the test's copy of the program.
  std::optional<std::string> update(shell::App& app) {
    // Gives nullopt when the package was installed, otherwise the error of the first step that
    // failed. An offer of nothing comes back as the text "no update", so a caller expecting
    // success does not pass by accident.
    auto check = call(app, "plugin:updater|check", {});
    if (check->error) return *check->error;
    if (!check->value || check->value->is_null()) return "no update";
    auto rid = (*check->value)["rid"].get<std::int64_t>();
    auto dl = call(app, "plugin:updater|download", {{"rid", rid}});
    if (dl->error) return *dl->error;
    // Called directly and not through the install command, so that the file to replace can be
    // named: target_, and not the running test program.
    auto st = shell::plugins::install_pending_update(app, rid, target_.string());
    if (!st) return st.error();
    return std::nullopt;
  }

  static inline fs::path dir_;
  static inline bool ok_ = false;
  // Atomic because the test's thread sets it while the server's handlers poll it.
  std::atomic<bool> stopping_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  json manifest_;
  std::string raw_manifest_;  // served instead of manifest_ when set
  fs::path target_;
};

}  // namespace

TEST_F(UpdaterPlugin, ANewerSignedReleaseIsInstalled) {
  publish("2.10.0", "/pkg");
  auto app = make_app(url("/latest.json"));
  // Looks at the offer on its own first. update below asks again and goes on with the rid of its
  // own check.
  auto check = call(*app, "plugin:updater|check", {});
  ASSERT_FALSE(check->error) << *check->error;
  EXPECT_EQ((*check->value)["version"], "2.10.0");
  EXPECT_EQ((*check->value)["selfInstall"], true);
  EXPECT_EQ((*check->value)["currentVersion"], "2.9.1");
  EXPECT_EQ((*check->value)["body"], "Fixes");
  EXPECT_EQ(update(*app), std::nullopt);
  EXPECT_TRUE(slurp(target_) == slurp(dir_ / "pkg"));  // (not printed: 200 kB)
}

TEST_F(UpdaterPlugin, SameOrOlderVersionIsNoUpdate) {
  // Equal, lower, and a pre-release of the running 2.9.1, which ranks below 2.9.1 itself.
  for (const char* v : {"2.9.1", "2.9.0", "2.9.1-rc.1"}) {
    // No signature was made for 2.9.1, so the one of 3.0.0 fills the field. The answer must be
    // null, and no error, although that signature names another release.
    publish(v, "/pkg", "good/kestrix-3.0.0-" + platform() + ".sig");
    auto app = make_app(url("/latest.json"));
    auto check = call(*app, "plugin:updater|check", {});
    ASSERT_FALSE(check->error) << *check->error;
    EXPECT_TRUE(check->value->is_null()) << v;
  }
}

TEST_F(UpdaterPlugin, RefusalsLeaveTheProgramAsItWas) {
  // An empty sig takes the signature publish would choose. "evil" and a name ending in "-" are
  // completed in the loop, as the platform is known only at run time. The error is a part of the
  // expected message, and it must tell the reasons for refusal apart.
  struct Case {
    const char* what;
    const char* pkg;
    const char* sig;
    const char* pubkey;
    const char* error;
  } cases[] = {
      {"tampered package", "/tampered", "", "good.pub", "does not match"},
      {"signed with another key", "/pkg", "evil", "good.pub", "another key"},
      {"program trusts another key", "/pkg", "", "evil.pub", "another key"},
      {"download cut halfway", "/cut", "", "good.pub", "update request failed"},
      // Signed with the trusted key, but for another release than announced.
      {"an older release announced as new", "/pkg", "good/kestrix-2.9.0-", "good.pub", "is signed as kestrix-2.9.0-linux-"},
      {"another platform's release", "/pkg", "good/kestrix-3.0.0-linux-otherarch.sig", "good.pub",
       "is signed as kestrix-3.0.0-linux-otherarch, not as the announced kestrix-3.0.0-linux-"},
      {"a signature naming another file", "/pkg", "pkg.sig", "good.pub", "is signed as pkg, not as the announced"},
  };
  // Makes pkg.sig in dir_ for the last case; the suite's preparation signs only the copies with
  // release names.
  sh("node " + std::string(KESTRIX_SOURCE_DIR) + "/scripts/sign-release.mjs sign " + (dir_ / "pkg").string() + " " +
     (dir_ / "good" / "kestrix-update.key").string());
  // The plain file signed: its trusted comment names "pkg", not the release.
  for (const auto& c : cases) {
    // "good/kestrix-2.9.0-" grows into "good/kestrix-2.9.0-linux-x86_64.sig": right key, right
    // bytes, but announced as 3.0.0.
    std::string sig = c.sig;
    if (sig == "evil") sig = "evil/kestrix-3.0.0-" + platform() + ".sig";
    else if (sig.ends_with("-")) sig += platform() + ".sig";
    publish("3.0.0", c.pkg, sig);
    auto app = make_app(url("/latest.json"), c.pubkey);
    auto err = update(*app);
    ASSERT_TRUE(err) << c.what;
    EXPECT_NE(err->find(c.error), std::string::npos) << c.what << ": " << *err;
    EXPECT_TRUE(slurp(target_) == "OLD PROGRAM") << c.what;
    // The program's copy lies in dir_ too, so a half-written replacement left beside it would show
    // up here.
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".kestrix-update-"), std::string::npos) << c.what;
  }
}

TEST_F(UpdaterPlugin, OnlyHttpsEndpoints) {
  publish("3.0.0", "/pkg");
  auto app = make_app("http://127.0.0.1:" + std::to_string(port_) + "/latest.json");
  auto check = call(*app, "plugin:updater|check", {});
  ASSERT_TRUE(check->error);
  EXPECT_NE(check->error->find("https://"), std::string::npos) << *check->error;
  // A package address that is not HTTPS is refused too.
  manifest_["platforms"][platform()]["url"] = "http://127.0.0.1/pkg";
  auto app2 = make_app(url("/latest.json"));
  // update reports the first error, so it does not matter here whether the check or the download
  // refuses the address.
  auto err = update(*app2);
  ASSERT_TRUE(err);
  EXPECT_EQ(slurp(target_), "OLD PROGRAM");
}

TEST_F(UpdaterPlugin, HostileManifestsAreClearErrorsAndChangeNothing) {
  // A case either edits a good manifest through spoil or sends raw text in its place; with raw
  // set, spoil is null. Raw text is needed for the huge and the deeply nested bodies, which are 3
  // MiB of filler and 100000 brackets inside each other.
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
    std::string raw;
    const char* error;
  } cases[] = {
      {"version is a number", [](json& m) { m["version"] = 3; }, "", "\"version\" must be a text"},
      {"platforms is a list", [](json& m) { m["platforms"] = json::array({1}); }, "", "\"platforms\" must be an object"},
      {"entry is a text", [](json& m) { m["platforms"][platform()] = "x"; }, "", "must be an object"},
      {"url is a number",
       [](json& m) { for (auto& [k, e] : m["platforms"].items()) e["url"] = 7; }, "", "\"url\" must be a text"},
      {"signature is a list",
       [](json& m) { for (auto& [k, e] : m["platforms"].items()) e["signature"] = json::array(); }, "",
       "\"signature\" must be a text"},
      {"package over plain HTTP",
       [](json& m) { for (auto& [k, e] : m["platforms"].items()) e["url"] = "http://127.0.0.1/pkg"; }, "",
       "not https://"},
      {"download address over plain HTTP",
       [](json& m) { for (auto& [k, e] : m["platforms"].items()) e["deb"] = "http://127.0.0.1/kestrix.deb"; }, "",
       "not https://"},
      {"notes is an object", [](json& m) { m["notes"] = json::object(); }, "", "\"notes\" must be a text"},
      {"a huge body", nullptr, "{\"version\":\"3.0.0\",\"notes\":\"" + std::string(3 << 20, 'x') + "\"}",
       "response too large"},
      {"nested far too deep", nullptr, std::string(100000, '[') + std::string(100000, ']'), "nested too deeply"},
  };
  for (auto& c : cases) {
    // Each case starts from a good manifest, because spoil edits manifest_ in place and would
    // otherwise add to the damage of the case before.
    publish("3.0.0", "/pkg");
    raw_manifest_ = c.raw;
    if (c.spoil) c.spoil(manifest_);
    auto app = make_app(url("/latest.json"));
    auto check = call(*app, "plugin:updater|check", {});
    // The check itself must fail. Answering null would hide a broken manifest behind "no update".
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
  publish("3.0.0", "/pkg");
  auto app = make_app(url("/latest.json"));
  // No check has run in this program, so there is no update to refer to; the error must still be
  // about the argument's type. The text "1" is not read as a number, and 1.5 is not cut down to 1.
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

TEST_F(UpdaterPlugin, AManifestWithoutThisPlatformOffersNoUpdate) {
  publish("3.0.0", "/pkg");
  // A copy, taken before the loop publishes again. The second spoil erases "platforms", so it
  // could not read the entry from the manifest afterwards.
  json entry = manifest_["platforms"][platform()];
  for (auto spoil : std::vector<std::function<void(json&)>>{
           // Only another platform's entry.
           [&](json& m) { m["platforms"] = {{"linux-otherarch", entry}}; },
           // A package at the top level, no platforms.
           [&](json& m) {
             m.erase("platforms");
             m["url"] = entry["url"];
             m["signature"] = entry["signature"];
           },
       }) {
    publish("3.0.0", "/pkg");
    spoil(manifest_);
    auto app = make_app(url("/latest.json"));
    auto check = call(*app, "plugin:updater|check", {});
    // Lacking this platform is an ordinary answer, null, and unlike a field of the wrong type it
    // is no error.
    ASSERT_FALSE(check->error) << *check->error;
    EXPECT_TRUE(check->value->is_null()) << manifest_.dump();
  }
}

TEST_F(UpdaterPlugin, AProgramThePackageManagerInstalledIsOfferedTheDownloadAddress) {
  // This test program's own executable, listed as the package's file.
  auto exe = shell::own_executable();
  ASSERT_TRUE(exe);
  if (std::system("command -v dpkg-query >/dev/null") != 0) GTEST_SKIP() << "no dpkg-query";
  // A package database of the test's own: dpkg-query reads it in place of the system's while
  // DPKG_ADMINDIR is set, so nothing has to be installed.
  fs::path admin = dir_ / "dpkg-admin";
  fs::create_directories(admin / "info");
  fs::create_directories(admin / "updates");
  // The package name matches package_name in make_app, and the status says it is installed.
  std::ofstream(admin / "status") << "Package: kestrix\nStatus: install ok installed\nPriority: optional\nSection: utils\n"
                                  << "Maintainer: T <t@example.org>\nArchitecture: all\nVersion: 2.9.1\nDescription: t\n\n";
  // The list of files the package owns. With this executable in it, the package manager is the one
  // to replace the program.
  std::ofstream(admin / "info" / "kestrix.list") << "/.\n" << *exe << "\n";
  setenv("DPKG_ADMINDIR", admin.c_str(), 1);
  publish("3.0.0", "/pkg");
  manifest_["platforms"][platform()]["deb"] = "https://example.org/kestrix_3.0.0_amd64.deb";
  auto app = make_app(url("/latest.json"));
  auto info = call(*app, "plugin:updater|info", {});
  auto check = call(*app, "plugin:updater|check", {});
  // Cleared before the assertions, as a failed one leaves the function and would pass the false
  // database on to later tests.
  unsetenv("DPKG_ADMINDIR");
  ASSERT_FALSE(info->error);
  EXPECT_EQ(*info->value, json({{"hasKey", true}, {"selfInstall", false}}));
  ASSERT_FALSE(check->error) << *check->error;
  EXPECT_EQ((*check->value)["version"], "3.0.0");
  EXPECT_EQ((*check->value)["selfInstall"], false);
  EXPECT_EQ((*check->value)["downloadUrl"], "https://example.org/kestrix_3.0.0_amd64.deb");
  // Nothing is downloaded for it.
  for (const char* cmd : {"plugin:updater|download", "plugin:updater|download_and_install"}) {
    // The rid comes from a real offer, so the refusal is about how the program was installed and
    // not about an unknown update.
    auto dl = call(*app, cmd, {{"rid", (*check->value)["rid"]}});
    ASSERT_TRUE(dl->error) << cmd;
    EXPECT_NE(dl->error->find("cannot replace itself"), std::string::npos) << *dl->error;
  }
  // The answer holds for the run; the next run of a copy it may replace
  // installs itself.
  EXPECT_EQ((*call(*app, "plugin:updater|info", {})->value)["selfInstall"], false);
  // A new program asks again, now with the system's own database. The temporary app lives until
  // the end of the statement, which is long enough because call waits for the reply.
  auto own = call(*make_app(url("/latest.json")), "plugin:updater|info", {});
  EXPECT_EQ((*own->value)["selfInstall"], true);
}

// Asking the package manager takes most of a second: a run asks it once,
// however many checks and info calls come, and all at once.
TEST_F(UpdaterPlugin, WhetherTheProgramMayReplaceItselfIsWorkedOutOncePerRun) {
  if (std::system("command -v dpkg-query >/dev/null") != 0) GTEST_SKIP() << "no dpkg-query";
  fs::path bin = dir_ / "counting-bin";
  fs::create_directories(bin);
  fs::path count = dir_ / "dpkg-query-calls";
  fs::remove(count);
  std::string real = "/usr/bin/dpkg-query";
  std::ofstream(bin / "dpkg-query") << "#!/bin/sh\necho x >> " << count.string() << "\nexec " << real << " \"$@\"\n";
  fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
  std::string path = g_getenv("PATH") ? g_getenv("PATH") : "";
  // Put in front, so a lookup of dpkg-query finds the counting script before the real one.
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  publish("3.0.0", "/pkg");
  auto app = make_app(url("/latest.json"));
  std::vector<std::shared_ptr<test::RecordingReply>> replies;
  // Every fourth request is a check, which makes 7 checks and 21 info calls. None is waited for
  // before the next is sent, so they can overlap while the answer is still being worked out.
  for (int i = 0; i < 28; ++i) {
    auto reply = std::make_shared<test::RecordingReply>();
    app->dispatch({app.get(), i % 4 == 0 ? "plugin:updater|check" : "plugin:updater|info", json::object(), {"main", true}, reply});
    replies.push_back(reply);
  }
  for (auto& r : replies) {
    ASSERT_TRUE(r->wait(60000));
    ASSERT_FALSE(r->error) << *r->error;
    EXPECT_EQ((*r->value)["selfInstall"], true);
  }
  setenv("PATH", path.c_str(), 1);
  // One line means one run. A second query started before the first had answered would add another
  // "x".
  EXPECT_EQ(slurp(count), "x\n");
}

// The release program trusts the system's certificate authorities only:
// the environment cannot make it trust another.
TEST_F(UpdaterPlugin, TheReleaseProgramIgnoresACertificateAuthorityFromTheEnvironment) {
  publish("3.0.0", "/pkg");
  // The very authority that would make the connection succeed, so a program that read this
  // variable would find the update and fail the test.
  setenv("KESTRIX_UPDATER_CA_BUNDLE", (dir_ / "ca.pem").c_str(), 1);
  auto release = make_app(url("/latest.json"), "good.pub", false);
  auto check = call(*release, "plugin:updater|check", {});
  unsetenv("KESTRIX_UPDATER_CA_BUNDLE");
  ASSERT_TRUE(check->error);
  EXPECT_NE(check->error->find("update request failed"), std::string::npos) << *check->error;
  // The counterpart: with the authority in its settings, a program reaches the same server and
  // manifest. So the failure above came from trust and not from the server.
  auto test_build = make_app(url("/latest.json"));
  auto found = call(*test_build, "plugin:updater|check", {});
  ASSERT_FALSE(found->error) << *found->error;
  EXPECT_EQ((*found->value)["version"], "3.0.0");
}

// A package that trickles in ends with an error once a minute has brought
// less than 10 KB/s on average; Cancel ends a download at once.
TEST_F(UpdaterPlugin, ATricklingDownloadEndsAndCancelEndsOneAtOnce) {
  publish("3.0.0", "/trickle");
  auto app = make_app(url("/latest.json"));
  auto found = call(*app, "plugin:updater|check", {});
  ASSERT_FALSE(found->error) << *found->error;
  auto reply = std::make_shared<test::RecordingReply>();
  auto started = std::chrono::steady_clock::now();
  // Dispatched by hand, as the limit strikes only after a minute and call gives up after 20
  // seconds.
  app->dispatch({app.get(), "plugin:updater|download", {{"rid", (*found->value)["rid"]}}, {"main", true}, reply});
  ASSERT_TRUE(reply->wait(180000));
  ASSERT_TRUE(reply->error);
  EXPECT_NE(reply->error->find("slower than 10 KB/s for 60 seconds"), std::string::npos) << *reply->error;
  // One second of slack under the 60. An earlier end would mean that something other than the
  // average speed stopped the download.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(59));

  publish("3.0.0", "/stall");
  auto again = call(*app, "plugin:updater|check", {});
  ASSERT_FALSE(again->error) << *again->error;
  auto rid = (*again->value)["rid"];
  auto download = std::make_shared<test::RecordingReply>();
  app->dispatch({app.get(), "plugin:updater|download", {{"rid", rid}}, {"main", true}, download});
  // Gives the download time to get its first half and sit in the stall, so that the cancel meets a
  // running transfer.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto cancel = call(*app, "plugin:updater|cancel", {{"rid", rid}});
  ASSERT_FALSE(cancel->error) << *cancel->error;
  EXPECT_EQ(*cancel->value, true);
  // Shorter than the 30 seconds after which a silent server ends a download anyway, so an end
  // within this time comes from the cancel.
  ASSERT_TRUE(download->wait(20000));
  ASSERT_TRUE(download->error);
  EXPECT_NE(download->error->find("cancelled"), std::string::npos) << *download->error;
  EXPECT_EQ(slurp(target_), "OLD PROGRAM");
  // A rid with no download behind it is answered with false, not with an error.
  EXPECT_EQ(*call(*app, "plugin:updater|cancel", {{"rid", 9999}})->value, false);
}

TEST_F(UpdaterPlugin, ABuildWithoutAKeySaysSo) {
  auto app = make_app(url("/latest.json"));
  EXPECT_EQ((*call(*app, "plugin:updater|info", {})->value)["hasKey"], true);
  // There is no such file, so the key is empty. The program still starts and reports the lack
  // through info.
  auto keyless = make_app(url("/latest.json"), "no-such.pub");
  EXPECT_EQ((*call(*keyless, "plugin:updater|info", {})->value)["hasKey"], false);
}

// A server that stops sending: the check ends at its time limit, the
// download when nothing arrives for 30 seconds; both are errors.
TEST_F(UpdaterPlugin, StalledTransfersEndInErrors) {
  auto silent = make_app(url("/silent.json"));
  auto started = std::chrono::steady_clock::now();
  // The timeout is given in milliseconds; the message speaks of 2 seconds.
  auto check = call(*silent, "plugin:updater|check", {{"timeout", 2000}});
  ASSERT_TRUE(check->error);
  EXPECT_NE(check->error->find("did not finish within 2 seconds"), std::string::npos) << *check->error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

  publish("3.0.0", "/stall");
  auto app = make_app(url("/latest.json"));
  auto found = call(*app, "plugin:updater|check", {});
  ASSERT_FALSE(found->error) << *found->error;
  auto reply = std::make_shared<test::RecordingReply>();
  started = std::chrono::steady_clock::now();
  app->dispatch({app.get(), "plugin:updater|download", {{"rid", (*found->value)["rid"]}}, {"main", true}, reply});
  // Must be longer than the 30 seconds of silence it waits for.
  ASSERT_TRUE(reply->wait(60000));
  ASSERT_TRUE(reply->error);
  EXPECT_NE(reply->error->find("sent nothing for 30 seconds"), std::string::npos) << *reply->error;
  // Leaves 15 seconds of slack and still ends before a full minute, so the rule on average speed
  // cannot be what stopped it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(45));
  EXPECT_EQ(slurp(target_), "OLD PROGRAM");
}
