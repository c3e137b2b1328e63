// The updater's own logic, apart from the network: release versions,
// minisign signatures (Ed25519, plain or over a BLAKE2b-512 prehash) and the
// atomic replacement of the program's executable.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../result.hpp"

namespace shell::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release identifiers, empty for a release
};

// "2.9.1", "v2.10.0-beta.2+build.5"; nullopt when it is no semantic version.
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare_versions(const Version& a, const Version& b);

// A minisign public key as the configuration carries it: the base64 text
// of the whole key file (comment line and key line), or the key file's text
// itself, or just its key line.
struct PublicKey {
  std::uint8_t key_id[8];
  std::uint8_t key[32];
};
Result<PublicKey> parse_public_key(std::string_view configured);

// Verifies `data` against a minisign signature (the signature file's text,
// or that text in base64) made by `key`. Any failure is an error text.
Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature, const PublicKey& key);

// The file name a verified signature's trusted comment names ("file:<name>"
// among its tab-separated fields); nullopt when it names none. Read it only
// after verify_signature accepted the signature: the comment is signed.
std::optional<std::string> signed_file_name(std::string_view signature);

// The name a release's executable is signed under:
// "<package>-<version>-<platform>", for example "kestrix-2.10.0-linux-x86_64".
std::string release_file_name(std::string_view package, std::string_view version, std::string_view platform);

// Whether the program may replace its own executable. It may not when the
// package manager installed it (dpkg-query names this package as the
// executable's owner), or
// when the executable is read-only (no write permission, or no write bit in
// its mode, which root's permission check ignores) or no file can be made
// beside it (a read-only folder or file system).
enum class InstallMode { Self, PackageManager, ReadOnly };
InstallMode install_mode(const std::string& executable, std::string_view package);

// Writes the verified new executable beside `target` and renames it over
// `target` in one step. On any failure `target` is left as it was.
Status replace_executable(const std::string& target, std::span<const std::uint8_t> data);

}  // namespace shell::updater
