// The HTTP relay: the page's one-shot and streamed HTTP requests, performed
// with libcurl off the GTK thread. One-shot requests share one client and its
// connection pool; each stream builds a client of its own and reports the
// response as events.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "../shell/app.hpp"
#include "relay_records.hpp"

namespace kestrix {

// Where a stream's events go: the event name and its JSON payload.
using EventSink = std::function<void(const std::string& event, const shell::json& payload)>;

struct ClientSettings {
  std::optional<std::chrono::milliseconds> timeout;          // the whole exchange
  std::optional<std::chrono::milliseconds> connect_timeout;  // connecting alone
  std::optional<std::chrono::seconds> tcp_keepalive;         // first probe after this much quiet
  std::chrono::seconds pool_idle_timeout{90};                // idle connections are not reused after this
  bool shared_pool = false;  // connections shared by concurrent requests

  // The one-shot relay's shared client: 30 s per exchange, a pool of
  // connections idle for at most 90 s.
  static ClientSettings one_shot();
  // A stream's own client: 30 s to connect, no overall limit, keep-alive
  // probes after 15 s, connections idle for at most 600 s.
  static ClientSettings streaming();
};

// Proxies as the environment names them: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY
// and NO_PROXY, in upper or lower case (HTTP_PROXY not when REQUEST_METHOD is
// set, as in a CGI program, where a request could have set it).
struct ProxySettings {
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::optional<std::string> all;
  std::string no_proxy;

  static ProxySettings from_environment();
  // The proxy URL for a request to host (a URL's serialised host) with the
  // given scheme; empty for a direct connection.
  std::optional<std::string> proxy_for(const std::string& scheme, const std::string& host) const;
};

class HttpClient {
 public:
  static shell::Result<std::unique_ptr<HttpClient>> build(ClientSettings settings,
                                                          ProxySettings proxies = ProxySettings::from_environment());
  ~HttpClient();

  // One complete exchange: the response with its whole body, or the error
  // text. A status of 4xx or 5xx is a response like any other.
  shell::Result<FetchResponse> fetch(const FetchRequest& request);

  // A streamed exchange on a client of its own, reported through emit as the
  // events "stream-start-", "stream-data-", "stream-end-" and
  // "stream-error-" plus the stream id; a data event carries one or more
  // whole lines joined by line feeds. Fails, before any event, only for a
  // method that streams do not take. A set cancel flag ends the exchange at
  // the next chance with the error "Stream error: cancelled".
  static shell::Status fetch_stream(const StreamRequest& request, const EventSink& emit,
                                    const std::atomic<bool>* cancel = nullptr);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The overall time limit of a one-shot request: its own, capped at
// kMaxRequestTimeoutMs, else the client's; none when neither names one.
std::optional<std::chrono::milliseconds> one_shot_time_limit(std::optional<std::uint64_t> requested,
                                                             std::optional<std::chrono::milliseconds> client_default);

// The client every one-shot request uses, built on first use.
shell::Result<HttpClient*> shared_http_client();

// The commands of the command table. Both hand their work to the worker
// pool and return at once.
void fetch_request(shell::Invocation& inv);
void fetch_stream_request(shell::Invocation& inv);
// Sets the cancel flag of the stream `streamId`; answers whether it was running.
void cancel_stream_request(shell::Invocation& inv);

}  // namespace kestrix
