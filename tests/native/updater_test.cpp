// The updater's versions, signature checks and executable replacement.
#include <glib.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../shell/paths.hpp"
#include "../../shell/plugins/updater_core.hpp"
#include "test_support.hpp"

namespace up = shell::updater;
namespace fs = std::filesystem;

namespace {

std::string b64(const std::vector<std::uint8_t>& v) {
  gchar* s = g_base64_encode(v.data(), v.size());
  std::string out(s);
  g_free(s);
  return out;
}

// A fresh key pair and a signer in the minisign format, made here so the
// tests never depend on a stored key.
struct TestKey {
  EVP_PKEY* pkey = nullptr;
  std::vector<std::uint8_t> id = std::vector<std::uint8_t>(8, 1);
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~TestKey() { EVP_PKEY_free(pkey); }
  std::vector<std::uint8_t> sign_raw(const std::vector<std::uint8_t>& msg) const {
    std::vector<std::uint8_t> sig(64);
    size_t len = 64;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    EVP_DigestSign(ctx, sig.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(ctx);
    return sig;
  }
  std::string public_config() const {
    std::vector<std::uint8_t> raw(32);
    size_t len = 32;
    EVP_PKEY_get_raw_public_key(pkey, raw.data(), &len);
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), raw.begin(), raw.end());
    std::string file = "untrusted comment: minisign public key\n" + b64(line) + "\n";
    return b64(std::vector<std::uint8_t>(file.begin(), file.end()));
  }
  std::string sign(const std::vector<std::uint8_t>& data, bool prehash = true, std::string trusted = "timestamp:1") const {
    std::vector<std::uint8_t> msg = data;
    if (prehash) {
      msg.assign(64, 0);
      unsigned len = 0;
      EVP_Digest(data.data(), data.size(), msg.data(), &len, EVP_blake2b512(), nullptr);
    }
    auto sig = sign_raw(msg);
    std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehash ? 'D' : 'd')};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::vector<std::uint8_t> g = sig;
    g.insert(g.end(), trusted.begin(), trusted.end());
    return "untrusted comment: test\n" + b64(line) + "\ntrusted comment: " + trusted + "\n" + b64(sign_raw(g)) + "\n";
  }
};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Updater, VersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int cmp;
  } cases[] = {
      {"2.9.1", "2.9.1", 0},       {"2.9.1", "2.10.0", -1},        {"v3.0.0", "2.99.99", 1},
      {"2.9.1-beta.1", "2.9.1", -1}, {"2.9.1-alpha", "2.9.1-beta", -1}, {"2.9.1-beta.2", "2.9.1-beta.11", -1},
      {"2.9.1-beta", "2.9.1-beta.1", -1}, {"2.9.1-1", "2.9.1-alpha", -1}, {"2.9.1+build.7", "2.9.1", 0},
  };
  for (const auto& c : cases) {
    auto a = up::parse_version(c.a), b = up::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(up::compare_versions(*a, *b), c.cmp) << c.a << " vs " << c.b;
    EXPECT_EQ(up::compare_versions(*b, *a), -c.cmp) << c.b << " vs " << c.a;
  }
  for (const char* bad : {"", "2.9", "2.9.x", "02.9.1", "2.9.1-", "latest"}) EXPECT_FALSE(up::parse_version(bad)) << bad;
}

TEST(Updater, SignaturesAreCheckedAgainstTheConfiguredKey) {
  TestKey key, other;
  auto pk = up::parse_public_key(key.public_config());
  ASSERT_TRUE(pk.ok()) << pk.error();
  auto data = bytes("the new program");
  EXPECT_TRUE(up::verify_signature(data, key.sign(data), pk.value()).ok());
  EXPECT_TRUE(up::verify_signature(data, key.sign(data, false), pk.value()).ok());  // legacy, not prehashed
  std::string sig = key.sign(data);
  gchar* sig64 = g_base64_encode(reinterpret_cast<const guchar*>(sig.data()), sig.size());
  EXPECT_TRUE(up::verify_signature(data, sig64, pk.value()).ok());  // as the manifest carries it
  g_free(sig64);

  auto tampered = data;
  tampered[0] ^= 1;
  EXPECT_FALSE(up::verify_signature(tampered, key.sign(data), pk.value()).ok());
  EXPECT_FALSE(up::verify_signature(data, other.sign(data), pk.value()).ok());  // same key id, other key
  TestKey other_id;
  other_id.id.assign(8, 9);
  auto r = up::verify_signature(data, other_id.sign(data), pk.value());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("another key"), std::string::npos);
  std::string altered = key.sign(data);
  altered.replace(altered.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_FALSE(up::verify_signature(data, altered, pk.value()).ok());
  for (const char* junk : {"", "garbage", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"})
    EXPECT_FALSE(up::verify_signature(data, junk, pk.value()).ok()) << junk;
  EXPECT_FALSE(up::parse_public_key("not a key").ok());
}

TEST(Updater, ReleaseSigningScriptMatchesTheVerifier) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  fs::path dir = test::temp_home() / "signing";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string script = std::string(KESTRIX_SOURCE_DIR) + "/scripts/sign-release.mjs";
  std::string gen = "node " + script + " generate " + dir.string() + " > " + (dir / "pubkey.txt").string();
  ASSERT_EQ(std::system(gen.c_str()), 0);
  std::ofstream(dir / "pkg") << "release bytes";
  ASSERT_EQ(std::system(("node " + script + " sign " + (dir / "pkg").string() + " " + (dir / "kestrix-update.key").string() +
                         " > /dev/null")
                            .c_str()),
            0);
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  std::string pub = read(dir / "pubkey.txt");
  while (!pub.empty() && pub.back() == '\n') pub.pop_back();
  EXPECT_EQ(pub.size(), 152u);
  auto pk = up::parse_public_key(pub);
  ASSERT_TRUE(pk.ok()) << pk.error();
  EXPECT_TRUE(up::verify_signature(bytes("release bytes"), read(dir / "pkg.sig"), pk.value()).ok());
  EXPECT_FALSE(up::verify_signature(bytes("release bytez"), read(dir / "pkg.sig"), pk.value()).ok());
}

TEST(Updater, ReplacingTheExecutableIsAllOrNothing) {
  fs::path dir = test::temp_home() / "install";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path exe = dir / "kestrix";
  std::ofstream(exe) << "old";
  ASSERT_TRUE(up::replace_executable(exe.string(), bytes("new program")).ok());
  std::ifstream in(exe);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "new program");
  EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "kestrix");
  // A folder that cannot take the new file is an error; nothing is touched.
  EXPECT_FALSE(up::replace_executable("/proc/kestrix-no-such-folder/kestrix", bytes("x")).ok());
}

TEST(Updater, TheSignedNameIsReadFromTheTrustedComment) {
  TestKey key;
  auto data = bytes("x");
  struct Case {
    const char* trusted;
    std::optional<std::string> name;
  } cases[] = {
      {"timestamp:1\tfile:kestrix-2.10.0-linux-x86_64\thashed", "kestrix-2.10.0-linux-x86_64"},
      {"file:kestrix-2.10.0-linux-aarch64", "kestrix-2.10.0-linux-aarch64"},
      {"timestamp:1\thashed", std::nullopt},
      {"timestamp:1 file:kestrix-2.10.0-linux-x86_64", std::nullopt},  // not a field of its own
  };
  for (const auto& c : cases) EXPECT_EQ(up::signed_file_name(key.sign(data, true, c.trusted)), c.name) << c.trusted;
  EXPECT_EQ(up::signed_file_name("garbage"), std::nullopt);
  EXPECT_EQ(up::release_file_name("kestrix", "2.10.0", "linux-x86_64"), "kestrix-2.10.0-linux-x86_64");
}

TEST(Updater, TheRunningExecutableIsTheFileAtThePlainPath) {
  // The kernel's link for an executable replaced while it runs.
  EXPECT_EQ(shell::executable_from_link("/opt/kestrix/kestrix (deleted)"), "/opt/kestrix/kestrix");
  EXPECT_EQ(shell::executable_from_link("/opt/kestrix/kestrix"), "/opt/kestrix/kestrix");
  EXPECT_EQ(shell::executable_from_link(" (deleted)"), " (deleted)");
  auto own = shell::own_executable();
  ASSERT_TRUE(own);
  EXPECT_TRUE(fs::exists(*own)) << *own;
}

TEST(Updater, TheProgramReplacesItselfOnlyWhereItMay) {
  fs::path dir = test::temp_home() / "install-mode";
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  fs::path exe = dir / "bin" / "kestrix";
  std::ofstream(exe) << "program";
  // A package database of its own: packages installed, and their file lists.
  fs::path admin = dir / "dpkg";
  fs::create_directories(admin / "info");
  fs::create_directories(admin / "updates");
  auto install = [&](std::vector<std::pair<std::string, std::vector<std::string>>> packages) {
    std::ofstream status(admin / "status");
    for (const auto& [name, files] : packages) {
      status << "Package: " << name << "\nStatus: install ok installed\nPriority: optional\nSection: utils\n"
             << "Maintainer: T <t@example.org>\nArchitecture: all\nVersion: 1\nDescription: t\n\n";
      std::ofstream list(admin / "info" / (name + ".list"));
      for (const auto& f : files) list << f << "\n";
    }
  };
  setenv("DPKG_ADMINDIR", admin.c_str(), 1);
  install({{"other", {"/.", "/usr"}}});
  EXPECT_EQ(up::install_mode(exe.string(), "kestrix"), up::InstallMode::Self);
  // Another package owning the path does not make it ours.
  install({{"kestrix-tools", {"/.", exe.string()}}});
  EXPECT_EQ(up::install_mode(exe.string(), "kestrix"), up::InstallMode::Self);
  install({{"kestrix", {"/.", "/usr", exe.string()}}, {"other", {"/."}}});
  if (std::system("command -v dpkg-query >/dev/null") == 0) {
    EXPECT_EQ(up::install_mode(exe.string(), "kestrix"), up::InstallMode::PackageManager);
  }
  install({});
  // A folder nothing can be written to.
  EXPECT_EQ(up::install_mode("/proc/kestrix-no-such-folder/kestrix", "kestrix"), up::InstallMode::ReadOnly);
  // A read-only executable, judged by its mode bits for root as well (whom
  // the permission check lets write anything).
  fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(up::install_mode(exe.string(), "kestrix"), up::InstallMode::ReadOnly);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(up::install_mode(exe.string(), "kestrix"), up::InstallMode::Self);
  unsetenv("DPKG_ADMINDIR");
  for (const auto& e : fs::directory_iterator(dir / "bin")) EXPECT_EQ(e.path().filename(), "kestrix");
}
