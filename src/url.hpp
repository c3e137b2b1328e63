// URL parsing and serialisation as browsers do it: the relay reports URLs in
// this normalised text form (lower-case scheme and host, default port left
// out, dot segments resolved, "/" as the path of a bare host) and resolves
// redirect locations against the URL that answered.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

struct Url {
  std::string scheme;                 // lower case, without the ':'
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::optional<std::string> host;    // serialised; IPv6 addresses in brackets
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::string path;                   // serialised
  std::optional<std::string> query;   // without the '?'
  std::optional<std::string> fragment;  // without the '#'
  bool opaque_path = false;           // "mailto:x", "data:..." and the like

  std::string href() const;
  // The text sent on the wire: everything but the fragment.
  std::string href_without_fragment() const;
  bool is_http() const { return scheme == "http" || scheme == "https"; }
  bool special() const;
  // The port, or the scheme's default when none is written.
  std::optional<std::uint16_t> effective_port() const;
};

// Parses input, relative to base when one is given. Empty when the text is
// not a URL (no scheme and no base, an empty or invalid host, a bad port).
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace kestrix
