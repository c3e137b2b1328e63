/*
 * Turns the page's JSON into typed relay requests, and the relay's answers back into JSON. An
 * incoming value first passes through fields_of, which puts its six fields into fixed positions,
 * whether they came by name or as an array. One reader for each position then checks the type and
 * fills the record, and the first complaint in field order becomes the error. On the way out,
 * bodies are encoded as base64 and response headers are reduced to printable ones under lower-case
 * names. Nothing here keeps state between calls.
 */
#include "relay_records.hpp"

#include "../shell/ascii.hpp"

#include <array>
#include <initializer_list>

namespace kestrix {

using shell::Error;
using shell::json;

namespace {

// Numbers are quoted with their value, as in "integer -3" or "floating point 1.5"; for the rest
// only the type is named, so a long string or object never ends up in the message.
std::string found(const json& v) {
  if (v.is_number_float()) return "floating point " + v.dump();
  if (v.is_number_integer()) return "integer " + v.dump();
  return v.type_name();
}

// A url of 7, for example, ends in "expected a string, found integer 7".
std::string bad_type(std::string_view field, std::string_view expected, const json& v) {
  return "invalid type for field `" + std::string(field) + "`: expected " + std::string(expected) + ", found " +
         found(v);
}

// Each reader takes the JSON value of one field (null when absent) and fills
// its slot, or returns the reason it cannot.
std::optional<std::string> read_required_string(const json& v, std::string_view field, std::string& out) {
  // An object without the key was already refused by fields_of, but an explicit null, or a null in
  // the array form, gets this far and fails here.
  if (!v.is_string()) return bad_type(field, "a string", v);
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_string(const json& v, std::string_view field, std::optional<std::string>& out) {
  // An explicit null and an absent field look the same here: the slot stays empty and the caller's
  // default applies, such as POST for a stream's method.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return bad_type(field, "a string or null", v);
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_headers(const json& v, std::string_view field, Headers& out) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_object()) return bad_type(field, "a map of strings or null", v);
  // The entries come in the JSON object's key order, not the order in which the page wrote them.
  // Names that differ only in case remain separate entries.
  for (const auto& [name, value] : v.items()) {
    if (!value.is_string())
      return "invalid type for header `" + name + "` in field `" + std::string(field) + "`: expected a string, found " +
             found(value);
    // Headers read before a bad one stay in the list; the callers discard the whole record on an
    // error.
    out.emplace_back(name, value.get<std::string>());
  }
  return std::nullopt;
}

// Also reads maxBytes, so its message has to suit any count. 30 is accepted, while -1, 1.5 and
// even 30.0 are refused, the last because it is stored as a float.
std::optional<std::string> read_timeout(const json& v, std::string_view field, std::optional<std::uint64_t>& out) {
  if (v.is_null()) return std::nullopt;
  // A JSON number that fits no unsigned 64-bit integer (a fraction, a
  // negative number, one too large) was stored as float or signed integer.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  // A non-negative number can also be stored as signed, for instance when the value was built in
  // code and not parsed. The sign check makes the cast keep its value.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
  }
  return bad_type(field, "a non-negative integer of at most 64 bits or null", v);
}

// An entry's place in the table is also its index in the array form and in the v[...] reads of the
// callers, so all three must keep the same order.
struct FieldSpec {
  const char* name;
  bool required;
};

// Finds the six fields in the object or array form; absent ones are null.
shell::Result<std::array<json, 6>> fields_of(const json& value, const char* record,
                                            const std::array<FieldSpec, 6>& spec) {
  // Each element starts as null, which is how a skipped optional field reaches its reader.
  std::array<json, 6> fields;
  if (value.is_array()) {
    // The array form has no way to leave a field out: an unused one must be sent as null to hold
    // its place. The required flag is not consulted here, so a null in a required place is left to
    // its reader.
    if (value.size() != 6)
      return Error{"invalid length " + std::to_string(value.size()) + ", expected struct " + record +
                   " with 6 elements"};
    for (std::size_t i = 0; i < 6; ++i) fields[i] = value[i];
    return fields;
  }
  if (!value.is_object()) return Error{"invalid type: " + found(value) + ", expected struct " + record};
  // Keys outside the table are ignored. A missing required field is reported before any type is
  // checked: an object with only a method of 5 is told about the missing url, not about the
  // method.
  for (std::size_t i = 0; i < 6; ++i) {
    auto it = value.find(spec[i].name);
    if (it == value.end()) {
      if (spec[i].required) return Error{std::string("missing field `") + spec[i].name + "`"};
      continue;
    }
    fields[i] = *it;
  }
  return fields;
}

// The first reason among the field readers' results, in field order.
std::optional<std::string> first_error(std::initializer_list<std::optional<std::string>> results) {
  // The list is complete before this loop starts, so every reader has already run, in field order;
  // an early error does not stop the later ones from filling their slots.
  for (const auto& r : results)
    if (r) return r;
  return std::nullopt;
}

}  // namespace

shell::Result<FetchRequest> read_fetch_request(const json& value) {
  // The last entry is what differs from the stream's table: redirect is optional here, while
  // stream_id there is required.
  static const std::array<FieldSpec, 6> spec{{{"url", true},
                                              {"method", false},
                                              {"headers", false},
                                              {"body", false},
                                              {"timeout", false},
                                              {"redirect", false}}};
  auto f = fields_of(value, "FetchRequest", spec);
  if (!f) return Error{f.error()};
  const auto& v = f.value();
  FetchRequest r;
  auto why = first_error({read_required_string(v[0], "url", r.url), read_string(v[1], "method", r.method),
                          read_headers(v[2], "headers", r.headers), read_string(v[3], "body", r.body),
                          read_timeout(v[4], "timeout", r.timeout), read_string(v[5], "redirect", r.redirect)});
  if (why) return Error{*why};
  // The program's own addition, in the object form only.
  if (value.is_object())
    if (auto it = value.find("maxBytes"); it != value.end())
      if (auto bad = read_timeout(*it, "maxBytes", r.max_bytes)) return Error{*bad};
  return r;
}

// The id field is spelled stream_id here, but cancel_stream_request looks for an argument named
// streamId. No maxBytes is looked up for a stream.
shell::Result<StreamRequest> read_stream_request(const json& value) {
  static const std::array<FieldSpec, 6> spec{{{"url", true},
                                              {"method", false},
                                              {"headers", false},
                                              {"body", false},
                                              {"timeout", false},
                                              {"stream_id", true}}};
  auto f = fields_of(value, "StreamRequest", spec);
  if (!f) return Error{f.error()};
  const auto& v = f.value();
  StreamRequest r;
  auto why = first_error({read_required_string(v[0], "url", r.url), read_string(v[1], "method", r.method),
                          read_headers(v[2], "headers", r.headers), read_string(v[3], "body", r.body),
                          read_timeout(v[4], "timeout", r.timeout),
                          read_required_string(v[5], "stream_id", r.stream_id)});
  if (why) return Error{*why};
  return r;
}

// Uses the standard alphabet with padding, so the length is always a multiple of four; empty input
// gives an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 10 bytes give 12 / 3 * 4 = 16.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 because size() - 3 would wrap around for inputs shorter than three bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts through uint8_t matter where char is signed: a byte from 0x80 up would otherwise
    // extend its sign over the other bits. "Man" becomes 0x4D616E, which splits into 19, 22, 5 and
    // 46, or "TWFu".
    std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                      std::uint8_t(bytes[i + 2]);
    // No mask is needed, as n has at most 24 bits and the shift leaves six.
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // One or two bytes are left, and the missing ones count as zero bits: "M" gives "TQ==" and "Ma"
  // gives "TWE=".
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

json to_json(const FetchResponse& r) {
  // The body travels as base64 text: a third larger than the bytes, where a
  // list of numbers would be four to five times larger, and many times that
  // again as values in memory on both sides.
  json body = base64(r.body);
  // The shell's JSON objects keep their keys sorted, so the keys go out in
  // name order.
  // (Set after the rest: an initializer list would copy the body.)
  json out{{"status", r.status},   {"status_text", r.status_text}, {"ok", r.ok},
           {"headers", r.headers}, {"url", r.url},                 {"redirected", r.redirected}};
  out["body"] = std::move(body);
  return out;
}

// StreamEvents sends this for a 2xx status only, with headers that have already been through
// filter_response_headers.
json to_json(const StreamStartPayload& p) {
  return json{{"headers", p.headers}, {"status", p.status}, {"url", p.url}};
}

// The views point at string literals, so they stay valid for the whole run and callers may keep
// them.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // Empty marks a code outside the table, such as 306 or 599; the stream's error text then puts
    // "<unknown status code>" in its place.
    default: return "";
  }
}

std::map<std::string, std::string> filter_response_headers(const Headers& raw) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : raw) {
    bool visible = true;
    // A single byte outside printable ASCII and tab drops the whole header, not just that byte. An
    // empty value passes.
    for (unsigned char c : value) visible = visible && ((c >= 0x20 && c <= 0x7E) || c == '\t');
    if (!visible) continue;
    // Names that are equal in lower case share one entry and the last printable value wins: of two
    // "Set-Cookie" lines only the second remains.
    out[shell::ascii::lower(name)] = value;
  }
  return out;
}

}  // namespace kestrix
