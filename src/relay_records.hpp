// The records that cross the command bridge for the HTTP relay: the page's
// requests, the one-shot reply and the payload of a stream's start event,
// with their JSON reading and writing.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../shell/app.hpp"

namespace kestrix {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string url;
  std::optional<std::string> method;   // GET when absent
  Headers headers;                     // one value per name, as the page sent them
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout;  // milliseconds for the whole exchange
  std::optional<std::string> redirect;   // carried, not used
  // The most body bytes the caller will read (capped at kMaxOneShotBody): a
  // longer body ends the exchange as soon as it passes this, unread.
  std::optional<std::uint64_t> max_bytes;
};

struct StreamRequest {
  std::string url;
  std::optional<std::string> method;  // POST when absent
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::uint64_t> timeout;  // carried, not used: a stream has no overall limit
  std::string stream_id;
};

struct FetchResponse {
  int status = 0;
  std::string status_text;
  bool ok = false;
  std::map<std::string, std::string> headers;
  std::string body;  // bytes
  std::string url;
  bool redirected = false;
};

// The most a one-shot response body may hold; past it the request fails
// with "response too large".
inline constexpr std::size_t kMaxOneShotBody = 64u << 20;
// The longest line a stream may carry, and how much of an error response's
// body is kept for its message.
inline constexpr std::size_t kMaxStreamLine = 16u << 20;
// A stream with an error status ends as soon as this much of its body is
// kept: the rest is not read.
inline constexpr std::size_t kMaxErrorBody = 64u << 10;
// The longest time limit a one-shot request may ask for (10 minutes); a
// longer one is cut to this.
inline constexpr std::uint64_t kMaxRequestTimeoutMs = 10 * 60 * 1000;

struct StreamStartPayload {
  std::map<std::string, std::string> headers;
  int status = 0;
  std::string url;
};

// Read from the object form (keys in any order, unknown keys ignored) or the
// array form (the six fields in order, null for an absent one). The error is
// the reason alone, such as "missing field `url`".
shell::Result<FetchRequest> read_fetch_request(const shell::json& value);
shell::Result<StreamRequest> read_stream_request(const shell::json& value);

// The reply of a one-shot request; the body goes as base64 text.
shell::json to_json(const FetchResponse& response);
std::string base64(std::string_view bytes);
shell::json to_json(const StreamStartPayload& payload);

// The standard reason phrase of a status code, or "" when it has none.
std::string_view reason_phrase(int status);

// Response headers as the relay hands them on: names in lower case, only
// values of visible ASCII and tabs, the last value of a name winning.
std::map<std::string, std::string> filter_response_headers(const Headers& raw);

}  // namespace kestrix
