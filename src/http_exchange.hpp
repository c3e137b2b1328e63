// What the one-shot and the streamed HTTP paths share: a request as it goes
// on the wire, the handler of its final response, and how an exchange ended.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "../shell/app.hpp"
#include "relay_records.hpp"
#include "url.hpp"

namespace kestrix {

// An error's kind with the URL it concerns: "error sending request for url (…)".
inline std::string with_url(const char* kind, const std::string& url) {
  return std::string(kind) + " for url (" + url + ")";
}

struct Outgoing {
  std::string method;  // upper case
  Url url;
  Headers headers;
  std::optional<std::string> body;
};

// Receives the final response (not the redirects on the way).
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  virtual void on_head(int status, const Headers& headers, const Url& url) = 0;
  // False ends the transfer: the handler wants no more of the body.
  virtual bool on_body(std::string_view data) = 0;
  // True ends the transfer at the next chance, even while nothing arrives.
  virtual bool cancelled() const { return false; }
};

enum class Failure { None, Send, Redirect, Body };

struct Outcome {
  Failure failure = Failure::None;
  std::string url;  // normalised text of the URL the outcome concerns
};

// A streamed exchange on a client of its own: no overall time limit, TCP
// keep-alive probes that find a peer that is gone (see keep_alive below).
// When nothing could be sent, setup_error says why, as the stream's error
// event words it.
struct StreamedOutcome {
  std::optional<std::string> setup_error;
  Outcome outcome;
};
StreamedOutcome perform_streamed(std::string method, const std::string& url, const Headers& headers,
                                 const std::optional<std::string>& body, ResponseHandler& handler);

// Lines of one stream that may wait for the page before its transfer waits:
// several of the page's batches, so a page that keeps up never waits on the
// network, and a page that falls behind holds the server back.
inline constexpr std::size_t kStreamWaitingBudget = 1u << 20;

// TCP keep-alive of a streamed connection: the first probe after `idle_s`
// seconds without traffic, then one every `interval_s`, and the connection
// fails after `count` unanswered probes. A live server may be silent for
// minutes (verifying a download, reading a long prompt); a host that is gone
// is found within idle + interval * count seconds.
struct KeepAlive {
  int idle_s = 15;
  int interval_s = 10;
  int count = 4;
};
inline constexpr KeepAlive kStreamKeepAlive{};
// Sets keep-alive on a connected TCP socket; false when the system refuses.
bool apply_keep_alive(int fd, const KeepAlive& k);

// The `request` argument of a relay command, read with `read`; errors name
// the command.
template <class Record>
shell::Result<Record> request_arg(const shell::json& args, const std::string& command,
                                  shell::Result<Record> (*read)(const shell::json&)) {
  const std::string prefix = "invalid args `request` for command `" + command + "`: ";
  auto it = args.find("request");
  if (it == args.end()) return shell::Error{prefix + "missing required key request"};
  auto r = read(*it);
  if (!r) return shell::Error{prefix + r.error()};
  return r;
}

}  // namespace kestrix
