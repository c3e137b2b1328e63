/*
 * Sends HTTP requests through libcurl, for whole responses and for streams. fetch_request queues a
 * job on the worker pool that gets the shared client and calls fetch, while perform_streamed
 * builds a client per call and passes data to the caller's handler as it arrives. Both go through
 * prepare, which checks the URL and headers, and then exchange, which runs one transfer per
 * redirect step. During a transfer curl's callbacks fill a Hop, from which exchange decides
 * whether to stop or go on. Fetches on several threads share one connection pool, guarded by the
 * locks in Impl.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "../shell/ascii.hpp"
#include "../shell/worker_pool.hpp"
#include "text_decode.hpp"
#include "url.hpp"
#include "http_exchange.hpp"

namespace kestrix {

using shell::Error;
using shell::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kBuilderError = "builder error";


using shell::ascii::equals_ignoring_case;
using shell::ascii::lower;
using shell::ascii::upper;

// The comparison is case-sensitive, which is why fetch puts the method in upper case before
// asking.
bool one_of(const std::string& s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}


// A header name is a token; a value holds no control character but tab.
bool valid_header_name(std::string_view name) {
  // "X-Id" passes, while "X Id" fails on the space; an empty name is no token either.
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Refusing CR and LF keeps a value from ending its line and adding headers of its own. The
// unsigned type matters: bytes from 0x80 up would be negative as signed chars and be refused as
// control characters.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// curl needs its global set-up done once before other use; call_once makes clients built at the
// same time on other threads wait for it.
void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- NO_PROXY -----------------------------------------------------------------------

bool ip_in_cidr(const std::string& host, std::string_view cidr) {
  // The caller passes only entries that contain a slash, so the position is valid.
  std::size_t slash = cidr.find('/');
  std::string net(cidr.substr(0, slash));
  int bits = std::atoi(std::string(cidr.substr(slash + 1)).c_str());
  unsigned char a[16], b[16];
  // The host decides the family and the network must parse as the same one. A host name, or an
  // IPv4 host against an IPv6 range, therefore fails inet_pton and does not match.
  int family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (inet_pton(family, host.c_str(), a) != 1 || inet_pton(family, net.c_str(), b) != 1) return false;
  int max_bits = family == AF_INET ? 32 : 128;
  if (bits < 0 || bits > max_bits) return false;
  for (int i = 0; i < bits; ++i) {
    // Walks the prefix from the highest bit of each byte: bit 9 is mask 0x40 of byte 1. A /12
    // range thus compares all of the first byte and the upper half of the second.
    int mask = 0x80 >> (i % 8);
    if ((a[i / 8] & mask) != (b[i / 8] & mask)) return false;
  }
  return true;
}

// Goes through the comma-separated list until an entry covers the host: "*" covers all, an entry
// with a slash is an address range, and any other names a host together with its subdomains.
bool no_proxy_matches(const std::string& list, std::string host) {
  // An IPv6 host comes in brackets, which inet_pton and the plain comparison below would not
  // accept.
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // After the last entry, start moves past the end of the list, which stops the loop.
    start = comma == std::string::npos ? list.size() + 1 : comma + 1;
    // For an entry of blanks only, the search gives npos and the whole entry is erased, so it is
    // skipped below.
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (ip_in_cidr(host, entry)) return true;
      continue;
    }
    // Only the entry is lowered here; the host is compared as it comes and must be in lower case
    // already.
    entry = lower(entry);
    if (entry.front() == '[') entry = entry.substr(1, entry.find(']') - 1);
    // ".lan" and "lan" mean the same: the host itself and everything below it.
    if (entry.front() == '.') entry.erase(0, 1);
    if (host == entry) return true;
    // The suffix has to begin right after a dot. Entry "lan" covers "nas.lan", where host[3] is
    // the dot, but not "wlan", where the character before the suffix is "w".
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

// The state of one request-response pair of an exchange.
struct Hop {
  CURL* easy = nullptr;
  // Borrowed from exchange, which changes the request only after the transfer has ended.
  const Outgoing* request = nullptr;
  ResponseHandler* handler = nullptr;
  Headers headers;
  // Set once the final response's head is complete. exchange uses it to tell a request that got no
  // answer from a body that broke off.
  bool head_done = false;
  int status = 0;
  std::optional<Url> redirect_to;  // set when this response is a redirect to follow
};

// Other 3xx codes, such as 304, are passed on as ordinary answers.
bool redirect_status(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Returns a view into the caller's buffer, so the result must be copied if it is to outlive that
// buffer.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Runs at the blank line that closes a head, and decides whether the response goes to the handler
// or is a redirect to follow.
void end_of_head(Hop& hop) {
  long code = 0;
  curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) {  // an interim response; the real one follows
    hop.headers.clear();
    return;
  }
  hop.head_done = true;
  hop.status = static_cast<int>(code);
  if (redirect_status(hop.status)) {
    // Only the first Location header counts. A relative one is resolved against the URL just
    // requested.
    for (const auto& [name, value] : hop.headers) {
      if (!equals_ignoring_case(name, "location")) continue;
      // A location that is no http(s) URL is not followed; the redirect
      // response is then the answer.
      auto next = parse_url(value, &hop.request->url);
      if (next && next->is_http()) hop.redirect_to = std::move(next);
      break;
    }
  }
  // A redirect that will be followed is hidden from the handler, so it sees at most one head per
  // exchange.
  if (!hop.redirect_to) hop.handler->on_head(hop.status, hop.headers, hop.request->url);
}

// curl hands over one whole header line per call, not ended by a NUL. Returning anything but n
// would abort the transfer, so lines that cannot be used are skipped and still reported as taken.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop.head_done) return n;  // trailers after the body
  std::string_view line(data, n);
  // A status line opens a new head, so headers collected from an earlier one are dropped.
  if (line.substr(0, 5) == "HTTP/") {
    hop.headers.clear();
    return n;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    end_of_head(hop);
    return n;
  }
  if (line.front() == ' ' || line.front() == '\t') {  // a folded continuation line
    // The continuation joins the previous value with a single space: "a" followed by a line
    // holding a tab and "b" gives "a b".
    if (!hop.headers.empty()) hop.headers.back().second += " " + std::string(trim_ows(line));
    return n;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // Splits at the first colon only: "Date: 10:30" becomes the name "Date" and the value "10:30".
  // The strings are copied because curl's buffer is valid only during the call.
  hop.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

// curl asks this about once a second and on every transfer step; a non-zero
// answer aborts the transfer.
int on_transfer_step(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Hop*>(user)->handler->cancelled() ? 1 : 0;
}

// Taking fewer bytes than offered makes curl fail the transfer, which is how a handler stops a
// response; exchange then reports it as Failure::Body.
size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  // A redirect's body is dropped.
  if (!hop.redirect_to && !hop.handler->on_body(std::string_view(data, n))) return 0;
  return n;
}

void set_method_and_body(CURL* easy, const Outgoing& req) {
  // The handle is reused for each redirect step, so the previous method and body are undone first.
  // Without this, a POST turned into a GET by a 303 would still go out as the old request.
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  const std::string& m = req.method;
  if (m == "HEAD") {
    // A HEAD response has no body, and NOBODY keeps curl from waiting for one. As this branch
    // comes first, a body given with HEAD is not sent.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (req.body || one_of(m, {"POST", "PUT", "PATCH"})) {
    // Methods that carry a body send Content-Length: 0 without one.
    const std::string empty;
    const std::string& body = req.body ? *req.body : empty;
    // The explicit size lets a body contain NUL bytes. curl keeps only the pointer set on the next
    // line, so req has to stay unchanged until the transfer is over.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body ? req.body->data() : "");
    // Setting a body makes curl send POST, so other methods, even a GET with a body, need their
    // name put back.
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
}

// The caller owns the list and frees it after the transfer; append copies each line, so the
// temporary strings may go.
curl_slist* header_list(const Outgoing& req) {
  curl_slist* list = nullptr;
  bool expect = false, content_type = false;
  for (const auto& [name, value] : req.headers) {
    expect = expect || equals_ignoring_case(name, "expect");
    content_type = content_type || equals_ignoring_case(name, "content-type");
    // "Name;" is how curl sends a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // curl would otherwise wait for "100 Continue" before a larger body, and
  // label every body as a form.
  if (!expect) list = curl_slist_append(list, "Expect:");
  // A name with a colon and nothing after it tells curl to leave out the header it would add
  // itself.
  if (!content_type) list = curl_slist_append(list, "Content-Type:");
  return list;
}

// Removes all occurrences, since a header may be repeated.
void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    for (auto n : names)
      if (equals_ignoring_case(h.first, n)) return true;
    return false;
  });
}

// Prepares the next request after a redirect: credentials stay with their
// host and port, and a POST (or any method after 303) becomes a GET without
// its body.
void follow(Outgoing& req, int status, Url next) {
  // Effective ports make a default port equal to the same port written out. Going from http to
  // https on one host changes 80 to 443, so that drops the credentials too.
  if (next.host != req.url.host || next.effective_port() != req.url.effective_port())
    remove_headers(req.headers, {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"});
  // A POST answered by 302 becomes a GET, but a PUT keeps its method and body. After 303 a DELETE
  // becomes a GET while HEAD stays HEAD, and 307 and 308 change nothing.
  if (((status == 301 || status == 302) && req.method == "POST") ||
      (status == 303 && req.method != "GET" && req.method != "HEAD")) {
    req.method = "GET";
    req.body.reset();
    // These headers describe the body just dropped; a leftover Content-Length would announce bytes
    // that never come.
    remove_headers(req.headers, {"content-type", "content-length", "content-encoding", "content-language",
                                 "content-location", "transfer-encoding"});
  }
  // Done last, because the comparison above still needs the old URL.
  req.url = std::move(next);
}

}  // namespace

// ---- the client -----------------------------------------------------------------------

struct HttpClient::Impl {
  ClientSettings settings;
  ProxySettings proxies;
  // Null unless the settings ask for a shared pool; connections then live no longer than the
  // handle of one exchange.
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own enum. curl holds the address of
  // this Impl for its lock callbacks, so the object must not move.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Impl() {
    // Runs before the members are destroyed, so the mutexes still exist if curl calls the lock
    // callbacks during the clean-up.
    if (share) curl_share_cleanup(share);
  }

  // Checks what the request is made of: the URL, the header names and
  // values.
  static shell::Result<Outgoing> prepare(const std::string& url_text, std::string method, const Headers& headers,
                                         const std::optional<std::string>& body) {
    // Nothing has been sent when a check here fails. A URL of another scheme is named in its
    // error, while one that cannot be parsed gives the bare text.
    auto url = parse_url(url_text);
    if (!url) return Error{kBuilderError};
    for (const auto& [name, value] : headers)
      if (!valid_header_name(name) || !valid_header_value(value)) return Error{kBuilderError};
    if (!url->is_http()) return Error{with_url(kBuilderError, url->href())};
    return Outgoing{std::move(method), std::move(*url), headers, body};
  }

  // Sets what stays the same for a whole exchange; exchange sets the rest anew for each request.
  void configure(CURL* easy) const {
    // curl may otherwise use signals for timeouts, which does not work in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, see exchange()
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // The setting only turns keep-alive on here; the times and the probe count come from
    // kStreamKeepAlive.
    if (settings.tcp_keepalive) {
      // Set on the socket itself: curl has no option for the probe count.
      curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, +[](void*, curl_socket_t fd, curlsocktype purpose) -> int {
        // The result is ignored, so a connection whose options cannot be set is used all the same.
        if (purpose == CURLSOCKTYPE_IPCXN) apply_keep_alive(fd, kStreamKeepAlive);
        return CURL_SOCKOPT_OK;
      });
    }
    // A pooled connection that has been idle for longer than this is not reused.
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(settings.pool_idle_timeout.count()));
    // curl keeps 5 connections by default and closes the oldest beyond that,
    // which in a pool shared by concurrent requests throws away connections
    // that are about to be reused.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 128L);
    // This checks the certificate chain, and the value 2 on the next line that the certificate was
    // issued for the host being contacted.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The handler gets the body bytes as they were sent, still in any content encoding the server
    // applied.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // A proxy's answer to CONNECT would otherwise reach on_header_line, where its blank line would
    // pass for the end of the response's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the path is normalised already
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_data);
    if (share) curl_easy_setopt(easy, CURLOPT_SHARE, share);
  }

  // Sends req and follows up to 10 redirects; the final response goes to
  // handler. deadline bounds the whole exchange when set.
  Outcome exchange(Outgoing req, std::optional<Clock::time_point> deadline, ResponseHandler& handler) const {
    // One handle serves all steps, so a redirect to the same host can reuse the open connection.
    // After this point each way out passes the clean-up at the end.
    CURL* easy = curl_easy_init();
    if (!easy) return {Failure::Send, req.url.href()};
    configure(easy);
    Outcome outcome;
    for (int redirects = 0;; ++redirects) {
      // Each request gets a fresh Hop; curl keeps its address, so the callback data is set again
      // on every round.
      Hop hop;
      hop.easy = easy;
      hop.request = &req;
      hop.handler = &handler;
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_transfer_step);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
      // curl calls the progress function only with this switched off; without it a cancelled
      // request would not be noticed.
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      // The fragment is not for the server, but the URL reported in the outcome keeps it.
      const std::string wire_url = req.url.href_without_fragment();
      curl_easy_setopt(easy, CURLOPT_URL, wire_url.c_str());
      // Looked up on each round, because a redirect may change the scheme or host the choice
      // depends on.
      const std::string proxy = proxies.proxy_for(req.url.scheme, req.url.host.value_or("")).value_or("");
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" is a direct connection
      set_method_and_body(easy, req);
      curl_slist* headers = header_list(req);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

      long limit = 0, connect_limit = settings.connect_timeout ? settings.connect_timeout->count() : 0;
      bool expired = false;
      if (deadline) {
        // Measured again on each round, so redirects share one allowance: with 12 of 30 seconds
        // used, the next request gets 18000 ms. Rounding up keeps a last fraction of a millisecond
        // from becoming 0, which curl takes as no limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        // With no time left, the transfer is skipped and treated as timed out, because a limit of
        // 0 would let it run on.
        expired = left <= 0;
        limit = static_cast<long>(std::min<long long>(left, INT_MAX));
        // Connecting has no limit of its own but the exchange's.
        connect_limit = connect_limit ? std::min(connect_limit, limit) : limit;
      }
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, limit);
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_limit);

      CURLcode rc = expired ? CURLE_OPERATION_TIMEDOUT : curl_easy_perform(easy);
      // curl does not copy the header list, so it can be freed only after the transfer.
      curl_slist_free_all(headers);
      // A failure before the head is complete is reported as Send, a later one as Body; a handler
      // that cancels or refuses data ends up in the same two cases.
      if (rc != CURLE_OK || !hop.head_done) {
        if (!hop.head_done) {
          outcome = {Failure::Send, req.url.href()};
          break;
        }
        if (!hop.redirect_to) {
          outcome = {Failure::Body, req.url.href()};
          break;
        }
        // A redirect whose own body broke off is followed all the same.
      }
      if (!hop.redirect_to) {
        outcome = {Failure::None, req.url.href()};
        break;
      }
      // The counter holds the redirects already followed: 0 to 9 go on, and the eleventh redirect
      // in a row ends the exchange without the handler having seen a head.
      if (redirects == 10) {
        outcome = {Failure::Redirect, req.url.href()};
        break;
      }
      follow(req, hop.status, std::move(*hop.redirect_to));
    }
    curl_easy_cleanup(easy);
    return outcome;
  }
};

// No connect limit is set here, so connecting is bounded by the time limit of the whole request.
ClientSettings ClientSettings::one_shot() {
  ClientSettings s;
  s.timeout = std::chrono::seconds(30);
  s.pool_idle_timeout = std::chrono::seconds(90);
  s.shared_pool = true;
  return s;
}

// Sets no overall limit, since a stream may rightly run for any length of time; only connecting is
// bounded.
ClientSettings ClientSettings::streaming() {
  ClientSettings s;
  s.connect_timeout = std::chrono::seconds(30);
  s.tcp_keepalive = std::chrono::seconds(15);
  s.pool_idle_timeout = std::chrono::seconds(600);
  return s;
}

ProxySettings ProxySettings::from_environment() {
  auto env = [](const char* upper_name, const char* lower_name) -> std::optional<std::string> {
    const char* v = std::getenv(upper_name);
    // A variable that is set but empty counts as unset, so the lower-case name is tried next.
    if (!v || !*v) v = std::getenv(lower_name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  ProxySettings p;
  // CGI sets REQUEST_METHOD and passes a request's Proxy header on as HTTP_PROXY, so in that
  // setting the variable is no proxy setting of this machine.
  if (!std::getenv("REQUEST_METHOD")) p.http = env("HTTP_PROXY", "http_proxy");
  p.https = env("HTTPS_PROXY", "https_proxy");
  p.all = env("ALL_PROXY", "all_proxy");
  p.no_proxy = env("NO_PROXY", "no_proxy").value_or("");
  return p;
}

std::optional<std::string> ProxySettings::proxy_for(const std::string& scheme, const std::string& host) const {
  const std::optional<std::string>& specific = scheme == "https" ? https : http;
  // The proxy for the scheme wins over the general one, and the exclusion list applies to either.
  const std::optional<std::string>& chosen = specific ? specific : all;
  if (!chosen || no_proxy_matches(no_proxy, host)) return std::nullopt;
  // A bare host and port is taken to be an HTTP proxy.
  if (chosen->find("://") == std::string::npos) return "http://" + *chosen;
  return chosen;
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

shell::Result<std::unique_ptr<HttpClient>> HttpClient::build(ClientSettings settings, ProxySettings proxies) {
  ensure_curl_global();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // Found out once here, so a curl without TLS fails at creation and not at the first https
  // request.
  if (!info || !(info->features & CURL_VERSION_SSL)) return Error{"the HTTP library has no TLS support"};
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->proxies = std::move(proxies);
  if (settings.shared_pool) {
    impl->share = curl_share_init();
    if (!impl->share) return Error{"cannot create the connection pool"};
    // The lock callbacks are in place before any data is shared, as curl uses them from whichever
    // threads run exchanges. The plus sign turns the lambda into the function pointer that a
    // variadic call needs.
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC,
                      +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
                        static_cast<Impl*>(user)->locks[data].lock();
                      });
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<Impl*>(user)->locks[data].unlock();
    });
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    // If one kind cannot be shared, the early return destroys impl, which also releases the share
    // handle.
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      if (curl_share_setopt(impl->share, CURLSHOPT_SHARE, data) != CURLSHE_OK)
        return Error{"cannot share connections between requests"};
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

// ---- one-shot -------------------------------------------------------------------------

std::optional<std::chrono::milliseconds> one_shot_time_limit(std::optional<std::uint64_t> requested,
                                                             std::optional<std::chrono::milliseconds> client_default) {
  // The cap also keeps a huge request from overflowing when it is added to the clock. A requested
  // 0 is a limit like any other: the deadline has passed before the transfer starts.
  if (requested) return std::chrono::milliseconds(std::min(*requested, kMaxRequestTimeoutMs));
  return client_default;
}

namespace {

// Gathers a response in memory for fetch, up to a limit in bytes.
class Collector final : public ResponseHandler {
 public:
  explicit Collector(std::size_t limit) : limit_(limit) {}
  void on_head(int status, const Headers& headers, const Url&) override {
    status_ = status;
    headers_ = headers;
  }
  bool on_body(std::string_view data) override {
    // Tested before appending, so the buffer never passes the limit: with a limit of 10 and 8
    // bytes held, a piece of 3 is refused and the 8 remain. The flag lets fetch tell this refusal
    // from a connection that broke.
    if (body_.size() + data.size() > limit_) {
      too_large_ = true;
      return false;
    }
    body_.append(data);
    return true;
  }

  int status_ = 0;
  Headers headers_;
  std::string body_;
  bool too_large_ = false;
  std::size_t limit_;
};

}  // namespace

shell::Result<FetchResponse> HttpClient::fetch(const FetchRequest& request) {
  const std::string spelled = request.method.value_or("GET");
  std::string method = upper(spelled);
  // Lower-case methods are accepted, while the error quotes the method as it was spelled.
  if (!one_of(method, {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"}))
    return Error{"Unsupported HTTP method: " + spelled};
  auto out = Impl::prepare(request.url, std::move(method), request.headers, request.body);
  if (!out) return Error{out.error()};

  std::optional<Clock::time_point> deadline;
  if (auto limit = one_shot_time_limit(request.timeout, impl_->settings.timeout)) deadline = Clock::now() + *limit;

  // The caller can lower the limit but not raise it above kMaxOneShotBody.
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(request.max_bytes.value_or(kMaxOneShotBody), kMaxOneShotBody));
  Collector response(limit);
  Outcome outcome = impl_->exchange(std::move(out.value()), deadline, response);
  // Checked before the outcome, because the refused data also shows up there as Failure::Body and
  // would get the wrong message.
  if (response.too_large_) {
    if (limit == kMaxOneShotBody)
      return Error{"response too large: the body is over " + std::to_string(kMaxOneShotBody >> 20) + " MiB"};
    return Error{"response too large: " + request.url + " sent more than the " + std::to_string(limit) +
                 " bytes that are read"};
  }
  switch (outcome.failure) {
    case Failure::Send:
      return Error{with_url("error sending request", outcome.url)};
    case Failure::Redirect:
      return Error{with_url("error following redirect", outcome.url)};
    case Failure::Body:
      return Error{"error decoding response body"};
    case Failure::None:
      break;
  }
  FetchResponse r;
  r.status = response.status_;
  r.status_text = std::string(reason_phrase(r.status));
  r.ok = r.status >= 200 && r.status <= 299;
  r.headers = filter_response_headers(response.headers_);
  r.body = std::move(response.body_);
  r.url = outcome.url;
  r.redirected = r.url != request.url;
  return r;
}

// ---- streamed ------------------------------------------------------------------------

bool apply_keep_alive(int fd, const KeepAlive& k) {
  int on = 1;
  // Stops at the first option that fails, leaving the earlier ones set. Once the connection is
  // silent for idle_s, probes go out every interval_s, and after count unanswered ones the kernel
  // drops it.
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle_s, sizeof k.idle_s) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval_s, sizeof k.interval_s) == 0 &&
         setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k.count, sizeof k.count) == 0;
}

StreamedOutcome perform_streamed(std::string method, const std::string& url, const Headers& headers,
                                 const std::optional<std::string>& body, ResponseHandler& handler) {
  // Blocks the calling thread until the stream ends, with the client living just as long. Errors
  // from before the transfer go into the first member of the result, those of the exchange into
  // the second.
  auto client = HttpClient::build(ClientSettings::streaming());
  if (!client) return {"Failed to create streaming HTTP client", {}};
  auto out = HttpClient::Impl::prepare(url, std::move(method), headers, body);
  if (!out) return {"Failed to connect: " + out.error(), {}};
  return {std::nullopt, client.value()->impl().exchange(std::move(out.value()), std::nullopt, handler)};
}

// ---- the shared client ------------------------------------------------------------

namespace {

std::once_flag INIT;
std::unique_ptr<HttpClient> HTTP_CLIENT;

}  // namespace

shell::Result<HttpClient*> shared_http_client() {
  // A failed build is not tried again: call_once counts it as done, and each later call returns
  // the error below. The pointer handed out remains owned by HTTP_CLIENT.
  std::call_once(INIT, [] {
    auto client = HttpClient::build(ClientSettings::one_shot());
    if (client) HTTP_CLIENT = std::move(client.value());
    else std::fprintf(stderr, "[HTTP] cannot build the shared client: %s\n", client.error().c_str());
  });
  if (!HTTP_CLIENT) return Error{"Failed to create HTTP client"};
  return HTTP_CLIENT.get();
}

// ---- the commands -----------------------------------------------------------------

void fetch_request(shell::Invocation& inv) {
  // Copies what it needs out of inv, because the job runs on a worker after this function may have
  // returned.
  auto task = [reply = inv.reply, args = inv.args, command = inv.command] {
    auto request = request_arg<FetchRequest>(args, command, read_fetch_request);
    if (!request) return reply->err(request.error());
    auto client = shared_http_client();
    if (!client) return reply->err(client.error());
    auto response = client.value()->fetch(request.value());
    if (!response) return reply->err(response.error());
    json record = to_json(response.value());
    // Swapping with an empty string frees the memory, which clear() would keep, so a large body is
    // not held twice while the reply is made.
    std::string().swap(response.value().body);  // the bytes are in the record now
    reply->ok(std::move(record));
  };
  // When the job cannot be queued it will never reply, so the error is sent from here.
  if (auto st = shell::WorkerPool::shared().submit(shell::guarded(inv.reply, inv.command, std::move(task))); !st)
    inv.reply->err(st.error());
}

}  // namespace kestrix
