/*
 * Parses absolute and relative URLs into a normalised Url and writes one back as text. parse_url
 * cleans the input, looks for a scheme and then goes on to the authority, to resolution against
 * the base, or straight to the path; parse_rest does the final split into path, query and
 * fragment. A refusal at any step comes back as an empty optional, without a reason. Many rules
 * depend on whether the scheme is special, so the scheme has to be set in the Url before the other
 * parts are parsed.
 */
#include "url.hpp"

#include "../shell/ascii.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kestrix {

namespace {

// ---- percent-encoding ---------------------------------------------------------

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input pass through and are not encoded
// twice. Controls, DEL and bytes above 0x7E are encoded in every set.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '^' || c == '|';
  }
  return false;
}

// Works byte by byte, so a UTF-8 character gives one escape per byte: C3 A9 becomes "%C3%A9".
std::string encode(std::string_view in, EncodeSet set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  for (unsigned char c : in) {
    if (needs_encoding(c, set)) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

using shell::ascii::hex_value;
using shell::ascii::lower;

std::string percent_decode(std::string_view in) { return *shell::ascii::percent_decode(in, false); }


// ---- schemes ---------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // parse_port uses these to leave out a port that says nothing new, and effective_port uses them
  // to supply it again.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes treat '\' like '/', get "/" for an empty path, have their hosts handled as
// domain names and, apart from "file", must have a host.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// ---- hosts -----------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  // inet_pton needs a terminated string, which a view does not promise.
  std::string text(in);
  std::array<unsigned char, 16> bytes{};
  // A '%' would introduce a zone identifier, which is refused here whatever inet_pton would make
  // of it.
  if (text.find('%') != std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
    return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  // The longest run of two or more zero pieces, the first one on a tie, is
  // written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs, and starting best_len at 1 means a
    // lone zero piece is written as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // In the middle, the piece before the run has already written one ':', so a second one
      // completes the "::". At the very start there is none, and both are written.
      out += i == 0 ? "::" : ":";
      // The loop's own ++i makes the last step past the run.
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", pieces[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hex with
// "0x". Empty when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // Refuses addresses with a gap, such as "1..2.3".
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" gets here, and it counts as zero; a single "0" is too short for either prefix
  // and is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : part) {
    int d = hex_value(c);
    // A digit too large for the radix also fails, so "08" is not a number, since the leading 0
    // makes it octal.
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * radix + d;
    if (v > 0xFFFFFFFFull * 256) return v;  // far too large either way
  }
  return v;
}

// Gives one part more than there are separators, and one empty part for empty input, so callers
// may use back() on the result without a check. The parts are views into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return parts;
}

// A host whose last label is a number is an IPv4 address, in any of the
// forms "127.1", "0x7f.0.0.1" or "2130706433".
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  // One trailing dot is allowed, as in "127.0.0.1.", and the label before it is the one that
  // counts.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  return false;
}

// Takes one to four parts and returns the dotted decimal form. All but the last part fill one byte
// each, and the last fills all the bytes that remain.
std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n parts the last one has 5 - n bytes: for "127.1" the limit is 1 << 24, for a single
  // number 1 << 32.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // Puts the leading parts in the top bytes: "127.1" gives 1 + (127 << 24), which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// Stricter than for the hosts of other schemes: the remaining controls, DEL and a '%' still
// present after decoding are refused as well.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Bracketed text is parsed as IPv6 for any scheme. Otherwise a non-special host is kept nearly as
// written, while a special one is decoded, lowered, converted to ASCII and checked for being an
// IPv4 address.
std::optional<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    // A lone "[" fails here too, so the substr below has at least two characters to work on.
    if (in.back() != ']') return std::nullopt;
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!special) {
    for (unsigned char c : in)
      if (forbidden_host_char(c)) return std::nullopt;
    // Letter case stays, and only controls and non-ASCII bytes are escaped.
    return encode(in, EncodeSet::C0);
  }
  // Decoding comes before all the checks, so an escaped character is judged like a plain one:
  // "%41" ends up as "a", and "%2F" is refused as '/'.
  std::string domain = percent_decode(in);
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  std::string host;
  if (ascii) {
    host = lower(domain);
  } else {
    // International names become their ASCII (punycode) form, with the
    // Unicode mapping that browsers apply.
    char* out = nullptr;
    if (idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
      // The string from idn2 is owned here and must be released on both ways out; free accepts
      // null if nothing was allocated.
      std::free(out);
      return std::nullopt;
    }
    host = lower(out);
    std::free(out);
  }
  // Tested on the final form, as are the characters below, because decoding and the Unicode
  // mapping can change what the host contains.
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host)
    if (forbidden_domain_char(c)) return std::nullopt;
  // There is no way back from here: a host that looks like an address but does not parse makes the
  // whole URL fail.
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// ---- paths -----------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }

// Dots written as %2e in either case count too, so an encoded ".." climbs a folder just like a
// plain one.
bool is_double_dot(std::string_view s) {
  std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Serialises a path of '/'-separated segments (also '\' for special schemes),
// resolving "." and "..".
std::string parse_path(std::string_view in, bool special) {
  std::vector<std::string> segments;
  std::string cur;
  std::vector<std::string_view> raw;
  std::size_t start = 0;
  // The leading separator is skipped, otherwise it would produce an empty first segment and a path
  // starting with "//".
  if (!in.empty() && (in[0] == '/' || (special && in[0] == '\\'))) start = 1;
  // Runs one step past the last character so that the final segment is stored too; empty input
  // gives one empty segment and so "/".
  for (std::size_t i = start; i <= in.size(); ++i) {
    if (i == in.size() || in[i] == '/' || (special && in[i] == '\\')) {
      raw.push_back(in.substr(start, i - start));
      start = i + 1;
    }
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    bool last = i + 1 == raw.size();
    if (is_double_dot(raw[i])) {
      // A ".." at the top has nothing to remove and is dropped, so a path cannot climb above its
      // root.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end names a folder, so an empty segment keeps the closing slash:
      // "/a/b/.." becomes "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(raw[i])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(raw[i], EncodeSet::Path));
    }
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (out.empty()) out = "/";
  return out;
}

// Fills path, query and fragment from what follows the authority.
void parse_rest(Url& url, std::string_view rest) {
  // The fragment is cut off first because a '?' after the '#' belongs to it: "/a#b?c" has no
  // query. Query and fragment are written only when present, so a Url copied from a base must have
  // its old ones reset beforehand.
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    // A bare '?' gives an empty query rather than none, and the difference survives when the URL
    // is written out again.
    url.query = encode(rest.substr(q + 1), url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, q);
  }
  if (rest.empty() && !url.special()) {
    url.path.clear();
  } else {
    url.path = parse_path(rest, url.special());
  }
}

bool parse_port(std::string_view text, const std::string& scheme, std::optional<std::uint16_t>& port) {
  port.reset();
  // A colon with nothing after it, as in "host:", is accepted as no port.
  if (text.empty()) return true;
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  unsigned long v = 0;
  for (char c : text) {
    v = v * 10 + (c - '0');
    // Checked after each digit, so v stays below 655360 and cannot overflow however long the text
    // is.
    if (v > 65535) return false;
  }
  if (default_port(scheme) != static_cast<std::uint16_t>(v)) port = static_cast<std::uint16_t>(v);
  return true;
}

// Parses "userinfo@host:port" and everything after it.
std::optional<Url> parse_authority(std::string scheme, std::string_view in) {
  Url url;
  url.scheme = std::move(scheme);
  const bool special = url.special();
  std::size_t end = 0;
  while (end < in.size() && in[end] != '/' && in[end] != '?' && in[end] != '#' && !(special && in[end] == '\\'))
    ++end;
  std::string_view authority = in.substr(0, end);
  // The last '@' ends the userinfo; earlier ones belong to it and are escaped, so "a@b@h" gives
  // the username "a%40b" and the host "h".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    // The first ':' divides name and password; further ones are part of the password.
    std::size_t colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  std::size_t colon = std::string_view::npos;
  // The colons inside an IPv6 address must not be taken for the start of the port, so the search
  // begins after the ']', where only ':' or the end is allowed.
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) {
    if (special && url.scheme != "file") return std::nullopt;
    // A name, password or port makes no sense without a host, so these fail for the schemes that
    // may leave it empty.
    if (!url.username.empty() || !url.password.empty() || !port.empty()) return std::nullopt;
    // An empty host is not the same as an absent one: it makes href write the "//".
    url.host = "";
  } else {
    auto h = parse_host(host, special);
    if (!h) return std::nullopt;
    url.host = *h;
    if (url.scheme == "file" && *url.host == "localhost") url.host = "";
  }
  if (!parse_port(port, url.scheme, url.port)) return std::nullopt;
  parse_rest(url, in.substr(end));
  return url;
}

std::optional<Url> parse_relative(std::string_view in, const Url& base) {
  if (base.opaque_path) {
    // An opaque path has no folders to resolve against, so a new fragment is all that such a base
    // accepts.
    if (in.empty() || in[0] != '#') return std::nullopt;
    Url url = base;
    url.fragment = encode(in.substr(1), EncodeSet::Fragment);
    return url;
  }
  const bool special = base.special();
  auto slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  // A reference like "//host/x" keeps nothing of the base but its scheme.
  if (in.size() >= 2 && slash(in[0]) && slash(in[1])) {
    std::size_t skip = 2;
    if (special)
      while (skip < in.size() && slash(in[skip])) ++skip;
    return parse_authority(base.scheme, in.substr(skip));
  }
  Url url = base;
  // The base's fragment is not passed on, not even for an empty reference, which otherwise returns
  // the base unchanged.
  url.fragment.reset();
  if (in.empty()) return url;
  if (in[0] == '#') {
    url.fragment = encode(in.substr(1), EncodeSet::Fragment);
    return url;
  }
  if (in[0] == '?') {
    url.query.reset();
    parse_rest(url, in);
    // parse_rest saw an empty path before the '?' and overwrote the copied one, so it is put back
    // afterwards.
    url.path = base.path;
    return url;
  }
  url.query.reset();
  if (slash(in[0])) {
    parse_rest(url, in);
    return url;
  }
  // A path relative to the base's folder: everything up to its last '/'.
  std::string merged = base.path.substr(0, base.path.rfind('/') + 1);
  // When the base path has no '/', rfind returns npos, the + 1 wraps to 0 and the folder is empty.
  if (merged.empty()) merged = "/";
  merged.append(in);
  // The dot segments are resolved here: base "/a/b" with "../c" merges to "/a/../c" and comes out
  // as "/c".
  parse_rest(url, merged);
  return url;
}

}  // namespace

bool Url::special() const { return is_special(scheme); }

std::optional<std::uint16_t> Url::effective_port() const {
  // An explicit port comes first; the result is empty only for a scheme without a default.
  if (port) return port;
  return default_port(scheme);
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with "//" would be read back as an authority. "foo:/.//x"
    // has the path "//x", and the "/." keeps it apart when it is written.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  // Leading and trailing controls and blanks go, and so do tabs and line
  // breaks anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // s is a view into this copy, which lives until the function returns; the Url holds strings of
  // its own, so nothing points here afterwards.
  std::string text;
  text.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  std::string_view s = text;

  std::size_t colon = std::string_view::npos;
  // A scheme is a letter, then letters, digits, '+', '-' or '.', up to a ':'. In "a/b:c" the '/'
  // stops the scan, so the text is a relative reference.
  if (!s.empty() && std::isalpha(static_cast<unsigned char>(s[0]))) {
    std::size_t i = 1;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' ||
                            s[i] == '.'))
      ++i;
    if (i < s.size() && s[i] == ':') colon = i;
  }
  if (colon == std::string_view::npos) {
    if (!base) return std::nullopt;
    return parse_relative(s, *base);
  }
  std::string scheme = lower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  if (is_special(scheme)) {
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    // "http:path" relative to an http base is a relative reference.
    if (base && base->scheme == scheme && scheme != "file" && (rest.empty() || !slash(rest[0])))
      return parse_relative(rest, *base);
    if (scheme == "file") {
      if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) return parse_authority(scheme, rest.substr(2));
      Url url;
      url.scheme = scheme;
      url.host = "";
      parse_rest(url, rest);
      return url;
    }
    while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
    return parse_authority(scheme, rest);
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') return parse_authority(scheme, rest.substr(2));
  Url url;
  url.scheme = scheme;
  if (!rest.empty() && rest[0] == '/') {
    // The host stays absent, so "foo:/x" is written back without "//".
    parse_rest(url, rest);
    return url;
  }
  // As in "mailto:a@b": the path is not split into segments, and dots in it have no meaning.
  url.opaque_path = true;
  std::size_t end = rest.find_first_of("?#");
  url.path = encode(rest.substr(0, end), EncodeSet::C0);
  if (end != std::string_view::npos) {
    std::string_view tail = rest.substr(end);
    std::size_t hash = tail.find('#');
    // hash counts from the '?', so one less is the length of the query: in "?q#f" hash is 2 and
    // the query is "q". When the tail starts with '#', there is no query, even if a '?' follows.
    if (tail[0] == '?') url.query = encode(tail.substr(1, hash == std::string_view::npos ? hash : hash - 1), EncodeSet::Query);
    if (hash != std::string_view::npos) url.fragment = encode(tail.substr(hash + 1), EncodeSet::Fragment);
  }
  return url;
}

}  // namespace kestrix
