/*
 * Orders release versions, checks minisign signatures and swaps an executable on disk for new
 * bytes. Key and signature texts both pass through file_lines and b64decode before their fixed
 * byte layouts are read. No state is kept between calls, so the order is the caller's:
 * verify_signature first, then signed_file_name, whose result can be compared with
 * release_file_name, and replace_executable last, as it writes whatever bytes it is given.
 * install_mode finds out beforehand whether the replacement is permitted.
 */
#include "updater_core.hpp"

#include <fcntl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace shell::updater {

namespace {

// Accepts a plain decimal number and nothing else: "0" passes, but "", "007", "+1" and "3x" give
// nullopt, as does a value too large for 64 bits, which from_chars reports as an error.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Sets *ok to false when the text without whitespace is empty, has a length that is no multiple of
// 4 or holds a foreign character. This is checked first because g_base64_decode skips characters
// it does not know instead of failing.
std::vector<std::uint8_t> b64decode(std::string_view text, bool* ok) {
  std::string clean;
  for (char c : text) {
    if (!g_ascii_isspace(c)) clean.push_back(c);
  }
  *ok = !clean.empty() && clean.size() % 4 == 0 &&
        clean.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string::npos;
  if (!*ok) return {};
  gsize len = 0;
  guchar* raw = g_base64_decode(clean.c_str(), &len);
  std::vector<std::uint8_t> out(raw, raw + len);
  g_free(raw);
  return out;
}

// The lines of a key or signature file; a text that is base64 of such a
// file is decoded first.
std::vector<std::string> file_lines(std::string_view text) {
  std::string body(text);
  // A bare key line lacks the comment too, but it decodes to key bytes without that text, so body
  // stays as it came.
  if (body.find("untrusted comment:") == std::string::npos) {
    bool ok = false;
    auto decoded = b64decode(text, &ok);
    std::string d(decoded.begin(), decoded.end());
    if (ok && d.find("untrusted comment:") != std::string::npos) body = d;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= body.size()) {
    size_t nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool ed25519_verify(const std::uint8_t key[32], std::span<const std::uint8_t> msg, const std::uint8_t sig[64]) {
  EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32);
  if (!pk) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named and the message goes in with one call.
  // Only 1 means a match; 0 and negative results both count as failure.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk) == 1 &&
            EVP_DigestVerify(ctx, sig, 64, msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pk);
  return ok;
}

bool blake2b512(std::span<const std::uint8_t> data, std::uint8_t out[64]) {
  unsigned len = 0;
  return EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) == 1 && len == 64;
}

}  // namespace

std::optional<Version> parse_version(std::string_view t) {
  if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
  // Build metadata is cut first because it may hold a dash: in "1.0.0+a-b" that dash would
  // otherwise start a pre-release. Afterwards the first dash splits, so "1.0.0-rc-1" keeps "rc-1"
  // as pre.
  if (auto plus = t.find('+'); plus != std::string_view::npos) t = t.substr(0, plus);
  Version v;
  if (auto dash = t.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(t.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    t = t.substr(0, dash);
  }
  auto d1 = t.find('.');
  auto d2 = d1 == std::string_view::npos ? d1 : t.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = number(t.substr(0, d1)), b = number(t.substr(d1 + 1, d2 - d1 - 1)), c = number(t.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;  // a release ranks above its pre-releases
  if (b.pre.empty()) return -1;
  // Dot-separated identifiers: numbers numerically and below words; a
  // shorter list ranks lower when all before are equal.
  auto split = [](std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t dot; (dot = s.find('.', start)) != std::string_view::npos; start = dot + 1) out.push_back(s.substr(start, dot - start));
    out.push_back(s.substr(start));
    return out;
  };
  auto xa = split(a.pre), xb = split(b.pre);
  // For "beta.2" against "beta.10" the first identifiers are equal and the second compare as 2 and
  // 10, giving -1; as text "10" would come first. An identifier that number() refuses, such as
  // "01", is compared as a word.
  for (size_t i = 0; i < std::min(xa.size(), xb.size()); ++i) {
    auto na = number(xa[i]), nb = number(xb[i]);
    if (na && nb) {
      if (*na != *nb) return *na < *nb ? -1 : 1;
    } else if (na || nb) {
      return na ? -1 : 1;
    } else if (xa[i] != xb[i]) {
      return xa[i] < xb[i] ? -1 : 1;
    }
  }
  return xa.size() == xb.size() ? 0 : (xa.size() < xb.size() ? -1 : 1);
}

Result<PublicKey> parse_public_key(std::string_view configured) {
  auto lines = file_lines(configured);
  std::string key_line = lines.empty() ? std::string(configured) : lines.back();
  bool ok = false;
  auto raw = b64decode(key_line, &ok);
  // The 42 bytes are a two-letter algorithm mark, the 8-byte key id at offset 2 and the 32-byte
  // key at offset 10.
  if (!ok || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') return Error{"the updater's public key is not a valid minisign key"};
  PublicKey k;
  std::memcpy(k.key_id, raw.data() + 2, 8);
  std::memcpy(k.key, raw.data() + 10, 32);
  return k;
}

Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key) {
  auto lines = file_lines(signature);
  // untrusted comment, signature, trusted comment, global signature
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind("trusted comment: ", 0) != 0)
    return Error{"the update's signature is malformed"};
  bool ok = false;
  auto sig = b64decode(lines[1], &ok);
  // The 74 bytes are the mark, the key id at offset 2 and the 64-byte signature at offset 10; the
  // length test must precede these fixed reads.
  if (!ok || sig.size() != 74) return Error{"the update's signature is malformed"};
  // "ED" means the signature covers the BLAKE2b-512 hash of the data, "Ed" the data itself.
  bool prehashed = sig[0] == 'E' && sig[1] == 'D';
  if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd')) return Error{"the update's signature uses an unknown algorithm"};
  // The id is only a label that gives a clearer error for a foreign key; the proof is the Ed25519
  // check below.
  if (std::memcmp(sig.data() + 2, key.key_id, 8) != 0)
    return Error{"the update was signed with another key than the one this program trusts"};
  std::uint8_t hash[64];
  std::span<const std::uint8_t> message = data;
  if (prehashed) {
    if (!blake2b512(data, hash)) return Error{"cannot hash the update"};
    message = std::span<const std::uint8_t>(hash, 64);
  }
  if (!ed25519_verify(key.key, message, sig.data() + 10)) return Error{"the update's signature does not match its content"};
  auto global = b64decode(lines[3], &ok);
  if (!ok || global.size() != 64) return Error{"the update's signature is malformed"};
  std::string trusted = lines[2].substr(std::strlen("trusted comment: "));
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix. This ties the comment to this signature, so one taken from another signed file fails
  // here.
  std::vector<std::uint8_t> signed_comment(sig.begin() + 10, sig.end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!ed25519_verify(key.key, signed_comment, global.data())) return Error{"the update's trusted comment was altered"};
  return {};
}

std::optional<std::string> signed_file_name(std::string_view signature) {
  auto lines = file_lines(signature);
  if (lines.size() != 4 || lines[2].rfind("trusted comment: ", 0) != 0) return std::nullopt;
  std::string_view trusted(lines[2]);
  trusted.remove_prefix(std::strlen("trusted comment: "));
  while (!trusted.empty()) {
    auto tab = trusted.find('\t');
    // For the last field tab is npos and substr takes the whole rest. A bare "file:" gives an
    // empty name, not nullopt.
    std::string_view field = trusted.substr(0, tab);
    if (field.rfind("file:", 0) == 0) return std::string(field.substr(5));
    if (tab == std::string_view::npos) break;
    trusted.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

std::string release_file_name(std::string_view package, std::string_view version, std::string_view platform) {
  return std::string(package) + "-" + std::string(version) + "-" + std::string(platform);
}

namespace {

// Asks the package manager (dpkg-query, which honours $DPKG_ADMINDIR)
// which packages own the file; its answer lines read
// "<package>[:<arch>][, <package>...]: <path>".
bool listed_by_package_manager(const std::string& executable, std::string_view package) {
  const char* argv[] = {"dpkg-query", "--search", executable.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                    nullptr, &status, nullptr))
    return false;  // no package manager here
  std::string answer = out ? out : "";
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return false;  // no package owns it
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line);) {
    // In "app:amd64: /usr/bin/app" the first colon has no space after it, so the split falls
    // before the path. dpkg-query treats its argument as a search pattern, hence the comparison
    // with the full path.
    auto sep = line.find(": ");
    if (sep == std::string::npos || line.substr(sep + 2) != executable) continue;
    std::istringstream owners(line.substr(0, sep));
    for (std::string owner; std::getline(owners, owner, ',');) {
      owner.erase(0, owner.find_first_not_of(' '));
      if (owner.substr(0, owner.find(':')) == package) return true;
    }
  }
  return false;
}

}  // namespace

InstallMode install_mode(const std::string& executable, std::string_view package) {
  // Asked first so that a packaged program reports PackageManager even when its file is read-only
  // too.
  if (listed_by_package_manager(executable, package)) return InstallMode::PackageManager;
  // A read-only (or immutable) executable is one its owner wants left alone.
  // For root access() says yes whatever the mode: a file without any write
  // bit is read-only all the same.
  if (::access(executable.c_str(), W_OK) != 0) return InstallMode::ReadOnly;
  struct stat st;
  if (::stat(executable.c_str(), &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return InstallMode::ReadOnly;
  // A file made and removed beside the executable, as the install would:
  // this also catches read-only mounts and folders no permission bit shows.
  std::string probe = (std::filesystem::path(executable).parent_path() / (".kestrix-update-probe-" + std::to_string(getpid()))).string();
  // O_EXCL makes the call fail if the name already exists, so the unlink below removes only a file
  // made here.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return InstallMode::ReadOnly;
  ::close(fd);
  ::unlink(probe.c_str());
  return InstallMode::Self;
}

Status replace_executable(const std::string& target, std::span<const std::uint8_t> data) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(target).parent_path();
  // The new file lies in the target's own folder because rename() cannot move a file across file
  // systems.
  std::string tmp = (dir / (".kestrix-update-" + std::to_string(getpid()))).string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) return Error{"cannot write beside the program in " + dir.string() + ": " + std::strerror(errno)};
  auto fail = [&](const std::string& what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error{what};
  };
  const std::uint8_t* p = data.data();
  size_t left = data.size();
  // write() may take fewer bytes than asked, so p and left advance by what was written.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("cannot write the update: ") + std::strerror(errno));
    p += n;
    left -= static_cast<size_t>(n);
  }
  // fchmod sets the mode exactly, since the umask can strip bits from the one given to open().
  // fsync comes before the rename so that a crash does not leave the target's name on unwritten
  // content.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return fail(std::string("cannot write the update: ") + std::strerror(errno));
  // A delayed write error can surface at close. fail() is not used here because it would close the
  // descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return Error{std::string("cannot write the update: ") + std::strerror(errno)};
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    std::string e = std::strerror(errno);
    ::unlink(tmp.c_str());
    return Error{"cannot replace the program: " + e};
  }
  return {};
}

}  // namespace shell::updater
