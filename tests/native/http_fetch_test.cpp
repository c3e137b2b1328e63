/*
 * Drives the HTTP client against servers that run inside the test process and checks both ends of
 * each exchange. A handler scripts the server's answer from the request target, the client
 * fetches, and the test compares the result or the exact error text with what the server recorded.
 * Most tests build a client of their own; the pool test uses the process-wide one. The
 * FetchCommand tests enter one layer higher, through an invocation with JSON arguments and a reply
 * that is filled in later.
 */
#include <atomic>
#include <thread>
// The one-shot relay against a loopback server: defaults, methods, bodies,
// statuses, headers, redirects, time limits, broken connections, builder
// errors, the shared pool and proxies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "../../src/http_client.hpp"
#include "raw_http_server.hpp"
#include "test_support.hpp"

namespace {

using kestrix::FetchRequest;
using kestrix::HttpClient;
using test::Connection;
using test::HttpRequest;
using test::RawHttpServer;

// The proxy settings default to an empty set instead of being read from the environment, so a
// proxy configured on the machine does not come between the tests and their loopback servers.
std::unique_ptr<HttpClient> make_client(kestrix::ClientSettings settings = kestrix::ClientSettings::one_shot(),
                                        kestrix::ProxySettings proxies = {}) {
  auto c = HttpClient::build(settings, std::move(proxies));
  if (!c) ADD_FAILURE() << c.error();
  return std::move(c.value());
}

// Leaving the method out is different from passing an empty one: without a method the relay sends
// GET, while "" is refused as unsupported.
FetchRequest request(std::string url, std::optional<std::string> method = std::nullopt) {
  FetchRequest r;
  r.url = std::move(url);
  r.method = std::move(method);
  return r;
}

void ok_text(Connection& c, const std::string& body) { c.respond("200 OK", {"Content-Type: text/plain"}, body); }

}  // namespace

TEST(Fetch, UrlAloneIsAGetWithTheDefaultsAndTheWholeResponseComesBack) {
  RawHttpServer server([](const HttpRequest&, Connection& c) {
    c.respond("200 Fine By Me",
              {"Content-Type: text/plain", "X-Twice: a", "x-TWICE: b", "X-Latin: caf\xC3\xA9", "X-Tab: a\tb",
               "X-Latin: plain"},
              std::string("he\0llo\xFF", 7));
  });
  auto client = make_client();
  auto r = client->fetch(request(server.url("/hello")));
  ASSERT_TRUE(r) << r.error();
  const auto& res = r.value();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.status_text, "OK");  // the standard phrase, not the server's
  EXPECT_TRUE(res.ok);
  // The length is given because the body holds a zero byte, at which a plain C string would end.
  // The seven bytes also include 0xFF, which is not valid UTF-8, so the body has to pass through
  // as raw bytes.
  EXPECT_EQ(res.body, std::string("he\0llo\xFF", 7));
  EXPECT_EQ(res.url, server.url("/hello"));
  EXPECT_FALSE(res.redirected);
  EXPECT_EQ(res.headers.at("content-type"), "text/plain");
  // Names are folded to lower case and a repeated name keeps its last value: "X-Twice: a" followed
  // by "x-TWICE: b" leaves only b.
  EXPECT_EQ(res.headers.at("x-twice"), "b");
  EXPECT_EQ(res.headers.at("x-latin"), "plain");  // the value with a byte above 0x7E is left out
  EXPECT_EQ(res.headers.at("x-tab"), "a\tb");
  EXPECT_EQ(res.headers.at("content-length"), "7");

  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/hello");
  EXPECT_EQ(seen.all("accept"), std::vector<std::string>{"*/*"});
  EXPECT_FALSE(seen.has("accept-encoding"));
  EXPECT_FALSE(seen.has("content-type"));
  EXPECT_FALSE(seen.has("expect"));
  EXPECT_EQ(seen.body, "");

  // The reply the page receives.
  auto j = kestrix::to_json(res);
  // Worked by threes: "he" with the zero byte gives aGUA, "llo" gives bGxv, and the lone 0xFF
  // gives /w with two padding signs. JSON text could not carry that last byte as it is.
  EXPECT_EQ(j["body"], "aGUAbGxv/w==");  // base64 of the bytes
  EXPECT_EQ(j["status_text"], "OK");
  EXPECT_EQ(j["redirected"], false);
}

TEST(Fetch, MethodsAreTakenInAnyCaseAndOthersAreRefused) {
  // The server answers with the method it received, so the body shows what went over the wire.
  // HEAD is the exception, since its answer has no body, and the recorded request covers it.
  RawHttpServer server([](const HttpRequest& req, Connection& c) { ok_text(c, req.method); });
  auto client = make_client();
  for (auto [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {"get", "GET"}, {"Post", "POST"}, {"PUT", "PUT"}, {"delete", "DELETE"}, {"patch", "PATCH"},
           {"options", "OPTIONS"}, {"head", "HEAD"}}) {
    auto r = client->fetch(request(server.url(), given));
    ASSERT_TRUE(r) << given << ": " << r.error();
    EXPECT_EQ(server.requests().back().method, sent);
    EXPECT_EQ(r.value().body, sent == "HEAD" ? "" : sent) << given;
  }
  // The count is taken here so that the last check can show that none of the refused methods
  // reached the server.
  const auto before = server.requests().size();
  for (std::string refused : {"TRACE", "foo", "", "CONNECT", "get "}) {
    auto r = client->fetch(request(server.url(), refused));
    ASSERT_FALSE(r) << refused;
    // The refused text is repeated exactly as given, neither trimmed nor upper-cased. "get " with
    // its trailing space is therefore an error although "get" is accepted.
    EXPECT_EQ(r.error(), "Unsupported HTTP method: " + refused);
  }
  // The method is checked before anything else, the URL included.
  auto r = client->fetch(request("not a url", "trace"));
  EXPECT_EQ(r.error(), "Unsupported HTTP method: trace");
  EXPECT_EQ(server.requests().size(), before);
}

TEST(Fetch, BodiesAndHeadersAreSentAsGiven) {
  RawHttpServer server([](const HttpRequest&, Connection& c) { ok_text(c, "ok"); });
  auto client = make_client();

  // A GET with a body is unusual but allowed: the body must neither be dropped nor turn the
  // request into a POST.
  auto get = request(server.url(), "GET");
  get.body = "{\"name\":\"é\"}";
  get.headers = {{"Content-Type", "application/json"}, {"X-Twice", "a"}, {"x-twice", "b"}, {"Accept", "text/plain"},
                 {"X-Empty", ""}};
  ASSERT_TRUE(client->fetch(get));
  auto seen = server.requests().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.body, "{\"name\":\"é\"}");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  // Both spellings go out as separate headers; they are not merged or reduced to the last one,
  // unlike repeated names in a response.
  EXPECT_EQ(seen.all("x-twice").size(), 2u);
  EXPECT_EQ(seen.all("accept"), std::vector<std::string>{"text/plain"});
  EXPECT_EQ(seen.all("x-empty"), std::vector<std::string>{""});

  // The relay adds no Content-Type of its own, and no Expect for a large body.
  auto post = request(server.url(), "POST");
  post.body = std::string(100000, 'x');
  ASSERT_TRUE(client->fetch(post));
  seen = server.requests().back();
  EXPECT_EQ(seen.body.size(), 100000u);
  EXPECT_FALSE(seen.has("content-type"));
  EXPECT_FALSE(seen.has("expect"));

  ASSERT_TRUE(client->fetch(request(server.url(), "POST")));
  // A POST without a body still states a length of zero, so the server knows that nothing follows.
  EXPECT_EQ(server.requests().back().header("content-length"), "0");
}

TEST(Fetch, AnyStatusIsAnAnswerWithItsStandardPhrase) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    // The target is the status to answer with: "/404" becomes "404 Server Words". Since the phrase
    // is wrong for each code, a correct status_text can only come from the client's own table.
    std::string code = req.target.substr(1);
    c.respond(code + " Server Words", {"Content-Type: application/json"}, "{\"error\":\"" + code + "\"}");
  });
  auto client = make_client();
  // 299 and 599 have no standard phrase, so their text is empty and the server's words are still
  // not used. The ok flag is true for the 2xx rows alone; 300 is just past the edge.
  struct Case {
    int status;
    const char* text;
    bool ok;
  } cases[] = {{200, "OK", true},          {201, "Created", true},      {299, "", true},
               {300, "Multiple Choices", false}, {404, "Not Found", false}, {418, "I'm a teapot", false},
               {500, "Internal Server Error", false}, {599, "", false}};
  for (const auto& c : cases) {
    auto r = client->fetch(request(server.url("/" + std::to_string(c.status))));
    ASSERT_TRUE(r) << c.status << ": " << r.error();
    EXPECT_EQ(r.value().status, c.status);
    EXPECT_EQ(r.value().status_text, c.text) << c.status;
    EXPECT_EQ(r.value().ok, c.ok) << c.status;
    EXPECT_EQ(r.value().body, "{\"error\":\"" + std::to_string(c.status) + "\"}");
  }
}

TEST(Fetch, HeadAndBodilessAnswersHaveAnEmptyBody) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    if (req.target == "/none") return c.head("204 No Content");
    // The announced 100 bytes never arrive. A client that took the length at its word for HEAD
    // would wait for them or report a cut body.
    c.head("200 OK", {"Content-Length: 100"});  // what a GET would carry; HEAD gets no body
  });
  auto client = make_client();
  auto head = client->fetch(request(server.url(), "HEAD"));
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head.value().body, "");
  EXPECT_EQ(head.value().headers.at("content-length"), "100");
  auto none = client->fetch(request(server.url("/none")));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none.value().status, 204);
  EXPECT_EQ(none.value().body, "");
}

TEST(Fetch, RedirectsAreFollowedAndTheFinalUrlIsReported) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    if (req.target == "/a") return c.respond("302 Found", {"Location: /b?x=1"}, "moved");
    // The absolute location is built from the request's Host header, which already carries the
    // port the server was given at run time.
    if (req.target == "/abs") return c.respond("301 Moved Permanently", {"Location: http://" + req.header("host") + "/a"});
    if (req.target == "/nowhere") return c.respond("302 Found", {"Location: ftp://example.com/"}, "kept");
    if (req.target == "/silent") return c.respond("302 Found", {}, "no location");
    ok_text(c, "at " + req.target);
  });
  auto client = make_client();
  // Written out by hand without a trailing slash, so that the bare-host row starts from text that
  // really has no path.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string url;
    std::string final_url;
    bool redirected;
    int status;
  } cases[] = {
      {base + "/a", base + "/b?x=1", true, 200},
      {base + "/abs", base + "/b?x=1", true, 200},  // two redirects
      {base, base + "/", true, 200},                 // a bare host gets "/"
      {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/x", base + "/x", true, 200},
      {base + "/x#part", base + "/x#part", false, 200},
      {base + "/nowhere", base + "/nowhere", false, 302},  // not an http(s) location: the redirect is the answer
      {base + "/silent", base + "/silent", false, 302},
  };
  for (const auto& c : cases) {
    auto r = client->fetch(request(c.url));
    ASSERT_TRUE(r) << c.url << ": " << r.error();
    EXPECT_EQ(r.value().url, c.final_url) << c.url;
    // The flag is also true where no redirect took place. The bare host and the upper-case scheme
    // get a plain 200, but their reported URL differs from the text that was asked for, and that
    // difference is what counts. A kept fragment changes nothing, so it stays false.
    EXPECT_EQ(r.value().redirected, c.redirected) << c.url;
    EXPECT_EQ(r.value().status, c.status) << c.url;
  }
}

TEST(Fetch, RedirectsChangeTheMethodAsBrowsersDo) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    // The status to redirect with is the rest of the target after "/r/", so "/r/307" answers "307
    // Redirect" and points at /done.
    if (req.target.rfind("/r/", 0) == 0)
      return c.respond(req.target.substr(3) + " Redirect", {"Location: /done"});
    ok_text(c, "done");
  });
  auto client = make_client();
  // 301 and 302 turn a POST into a GET but leave a PUT alone; 303 turns the PUT into a GET and
  // leaves HEAD as it is; 307 and 308 keep the method. The body is resent only where the method
  // survives.
  struct Case {
    int status;
    const char* method;
    const char* then;
    bool body_kept;
  } cases[] = {{301, "POST", "GET", false}, {302, "POST", "GET", false}, {302, "PUT", "PUT", true},
               {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true},
               {308, "PATCH", "PATCH", true}};
  for (const auto& c : cases) {
    auto req = request(server.url("/r/" + std::to_string(c.status)), c.method);
    // The HEAD row sends no payload, so its body_kept is false simply because there was nothing to
    // keep.
    if (std::string(c.method) != "HEAD") {
      req.body = "payload";
      req.headers = {{"Content-Type", "text/plain"}};
    }
    auto r = client->fetch(req);
    ASSERT_TRUE(r) << c.status << " " << c.method << ": " << r.error();
    auto seen = server.requests().back();
    EXPECT_EQ(seen.target, "/done");
    EXPECT_EQ(seen.method, c.then) << c.status << " " << c.method;
    EXPECT_EQ(seen.body, c.body_kept ? "payload" : "") << c.status << " " << c.method;
    // Content-Type describes the body, so it has to vanish together with it; left on the new GET
    // it would describe nothing.
    EXPECT_EQ(seen.has("content-type"), c.body_kept) << c.status << " " << c.method;
  }
}

TEST(Fetch, CredentialHeadersStayWithTheirHostAndPort) {
  // The second server is declared first because the first one's handler refers to it; locals are
  // destroyed in reverse order, so it outlives that handler.
  RawHttpServer other([](const HttpRequest&, Connection& c) { ok_text(c, "other"); });
  RawHttpServer server([&](const HttpRequest& req, Connection& c) {
    if (req.target == "/same") return c.respond("302 Found", {"Location: /end"});
    if (req.target == "/away") return c.respond("302 Found", {"Location: " + other.url("/end")});
    if (req.target == "/localhost")  // the same port under another host name
      return c.respond("307 Temporary Redirect", {"Location: http://localhost:" + std::to_string(other.port()) + "/end"});
    ok_text(c, "end");
  });
  auto client = make_client();
  // X-Keep is the control: it has to survive the same redirects that strip the other five, which
  // shows that headers are dropped by name and not wholesale.
  const kestrix::Headers sent = {{"Authorization", "Basic dTpw"}, {"Cookie", "a=1"}, {"Cookie2", "b"},
                                 {"Proxy-Authorization", "Basic x"}, {"WWW-Authenticate", "y"}, {"X-Keep", "1"}};
  auto same = request(server.url("/same"));
  same.headers = sent;
  ASSERT_TRUE(client->fetch(same));
  auto seen = server.requests().back();
  // A redirect within one host and port keeps the whole set, credentials included.
  for (const auto& [name, value] : sent) EXPECT_EQ(seen.header(name), value) << name;

  for (std::string path : {"/away", "/localhost"}) {
    auto away = request(server.url(path));
    away.headers = sent;
    auto r = client->fetch(away);
    ASSERT_TRUE(r) << r.error();
    // This body comes from the second server alone, so it proves the redirect was followed before
    // the missing headers are checked.
    EXPECT_EQ(r.value().body, "other");
    seen = other.requests().back();
    EXPECT_EQ(seen.header("x-keep"), "1");
    for (const char* name : {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"})
      EXPECT_FALSE(seen.has(name)) << path << " " << name;
  }
}

TEST(Fetch, TenRedirectsAreFollowedAndAnEleventhIsAnError) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    // Skips the three characters of "/t/" or "/e/" and reads the step number behind them. The /t/
    // chain stops redirecting at 10, while the /e/ chain goes on without end.
    int n = std::atoi(req.target.c_str() + 3);
    if (n < 10 || req.target.rfind("/e/", 0) == 0)
      return c.respond("302 Found", {"Location: " + req.target.substr(0, 3) + std::to_string(n + 1)});
    ok_text(c, "arrived");
  });
  auto client = make_client();
  auto ten = client->fetch(request(server.url("/t/0")));
  ASSERT_TRUE(ten) << ten.error();
  // From /t/0 to /t/10 is exactly ten redirects, the highest number that is still followed.
  EXPECT_EQ(ten.value().url, server.url("/t/10"));

  auto loop = client->fetch(request(server.url("/e/0")));
  ASSERT_FALSE(loop);
  // The error names the URL that gave the redirect too many. /e/10 is reached by the tenth, and
  // its own answer asks for the eleventh.
  EXPECT_EQ(loop.error(), "error following redirect for url (" + server.url("/e/10") + ")");
}

TEST(Fetch, TimeLimits) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    if (req.target == "/slow-head") {
      test::sleep_ms(600);
      return ok_text(c, "late");
    }
    if (req.target == "/slow-body") {
      // Ten bytes are promised and five sent before the pause, so a 200 ms limit runs out in the
      // middle of the body, after the head has been received.
      c.head("200 OK", {"Content-Length: 10"});
      c.write("12345");
      test::sleep_ms(600);
      c.write("67890");
      return;
    }
    ok_text(c, "quick");
  });
  auto client = make_client();
  auto at_once = request(server.url("/"));
  // Zero is a limit that has already run out, not a way to ask for no limit.
  at_once.timeout = 0;
  auto r = client->fetch(at_once);
  EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/") + ")");

  auto head = request(server.url("/slow-head"));
  head.timeout = 200;
  auto t0 = std::chrono::steady_clock::now();
  r = client->fetch(head);
  EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/slow-head") + ")");
  // The server sleeps for 600 ms, so finishing in under 550 ms shows that the client gave up by
  // itself and did not merely notice the limit once the answer came.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(550));

  auto body = request(server.url("/slow-body"));
  body.timeout = 200;
  // A limit that expires after the head counts as a failed body, with another text than one that
  // expires before it. This text does not name the URL.
  EXPECT_EQ(client->fetch(body).error(), "error decoding response body");

  // The client's own limit holds when the request names none, and a
  // request's limit replaces it.
  auto settings = kestrix::ClientSettings::one_shot();
  settings.timeout = std::chrono::milliseconds(200);
  auto short_client = make_client(settings);
  // The server needs 600 ms, which lies between the client's 200 and the 3000 set further down:
  // the same target fails under the first limit and succeeds under the second.
  EXPECT_FALSE(short_client->fetch(request(server.url("/slow-head"))));
  auto longer = request(server.url("/slow-head"));
  longer.timeout = 3000;
  auto late = short_client->fetch(longer);
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(late.value().body, "late");
}

TEST(Fetch, BrokenConnectionsAndBodies) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    c.close();
    if (req.target == "/cut-length") {
      c.head("200 OK", {"Content-Length: 100"});
      c.write("only part");
    } else if (req.target == "/cut-chunked") {
      c.head("200 OK", {"Transfer-Encoding: chunked"});
      c.chunk("first\n");
      // The size line announces hexadecimal 20, which is 32 bytes, but only nine follow, so the
      // connection ends inside a chunk after one whole chunk has been read.
      c.write("20\r\nhalf a ch");
    } else if (req.target == "/until-close") {
      c.head("200 OK", {"Connection: close"});  // no length: the body ends with the connection
      c.write("all of it");
    }
    // "/hang-up": closed before any answer
  });
  auto client = make_client();
  // A body that falls short of its announced length or breaks off in a chunk is an error, and the
  // part already received is not handed out. Without either framing, as in /until-close, the end
  // of the connection is the proper end.
  EXPECT_EQ(client->fetch(request(server.url("/cut-length"))).error(), "error decoding response body");
  EXPECT_EQ(client->fetch(request(server.url("/cut-chunked"))).error(), "error decoding response body");
  EXPECT_EQ(client->fetch(request(server.url("/hang-up"))).error(),
            "error sending request for url (" + server.url("/hang-up") + ")");
  auto whole = client->fetch(request(server.url("/until-close")));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole.value().body, "all of it");

  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // The request was made without a path, yet the error shows "/" after the port: messages use the
  // normalised URL, not the caller's text.
  EXPECT_EQ(client->fetch(request(refused)).error(), "error sending request for url (" + refused + "/)");
}

TEST(Fetch, RequestsThatCannotBeBuilt) {
  RawHttpServer server([](const HttpRequest&, Connection& c) { ok_text(c, "ok"); });
  auto client = make_client();
  struct Case {
    std::string url;
    kestrix::Headers headers;
    std::string error;
  } cases[] = {
      {"not a url", {}, "builder error"},
      {"http://", {}, "builder error"},
      {"http://exa mple.com/", {}, "builder error"},
      {"http://127.0.0.1:99999/", {}, "builder error"},
      {"FTP://Example.com/file", {}, "builder error for url (ftp://example.com/file)"},
      {"mailto:someone@example.com", {}, "builder error for url (mailto:someone@example.com)"},
      {"file:///etc/passwd", {}, "builder error for url (file:///etc/passwd)"},
      {server.url(), {{"Bad Name", "x"}}, "builder error"},
      {server.url(), {{"", "x"}}, "builder error"},
      {server.url(), {{"X-Split", "a\r\nInjected: yes"}}, "builder error"},
  };
  for (const auto& c : cases) {
    auto req = request(c.url);
    req.headers = c.headers;
    auto r = client->fetch(req);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
  // Each row must fail before anything is sent, including the rows whose URL is the running server
  // and whose only defect is a header.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Fetch, ConnectionsAreReusedAndTheSharedClientIsBuiltOnce) {
  RawHttpServer server([](const HttpRequest&, Connection& c) { ok_text(c, "ok"); });
  // Calls that arrive together all get the one client.
  std::vector<std::thread> threads;
  // Guards the set, which the eight threads fill at the same time. Reading it after the joins
  // needs no lock.
  std::mutex mu;
  std::set<HttpClient*> seen;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto c = kestrix::shared_http_client();
      ASSERT_TRUE(c);
      std::lock_guard l(mu);
      seen.insert(c.value());
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(seen.size(), 1u);
  HttpClient* shared = *seen.begin();

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(shared->fetch(request(server.url())));
  // Three requests made one after another must share one connection. This also leaves one open in
  // the pool for the concurrent part.
  EXPECT_EQ(server.connections(), 1);

  // Concurrent requests share the pool safely.
  threads.clear();
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 10; ++k) good += shared->fetch(request(server.url())).ok() ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 80);
  // At most eight requests are under way at once, one per thread, so beyond the connection left
  // from before no more than eight new ones can be needed: 1 + 8 = 9 for 80 requests.
  EXPECT_LE(server.connections(), 9);
}

TEST(Fetch, ProxiesComeFromTheEnvironment) {
  // The proxy answers for every host it is asked about.
  RawHttpServer proxy([](const HttpRequest& req, Connection& c) { ok_text(c, "via proxy: " + req.target); });
  kestrix::ProxySettings proxies;
  proxies.http = "127.0.0.1:" + std::to_string(proxy.port());
  proxies.no_proxy = "localhost, .internal.example";
  auto client = make_client(kestrix::ClientSettings::one_shot(), proxies);
  // The host need not exist, because its name is handed to the proxy instead of being looked up.
  // The proxy sees the full URL as the target, which the body then shows.
  auto r = client->fetch(request("http://models.example/api/tags"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "via proxy: http://models.example/api/tags");

  // Reading the environment: both spellings, and HTTP_PROXY ignored in CGI.
  struct Env {
    const char* name;
    const char* value;
  };
  // Clears the nine variables that matter before setting its own, so a proxy configured on the
  // machine cannot change the outcome, and removes its own again after the check so they do not
  // reach the next call.
  auto with_env = [](std::initializer_list<Env> vars, auto check) {
    for (const char* n : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                          "NO_PROXY", "no_proxy", "REQUEST_METHOD"})
      unsetenv(n);
    for (const auto& v : vars) setenv(v.name, v.value, 1);
    check(kestrix::ProxySettings::from_environment());
    for (const auto& v : vars) unsetenv(v.name);
  };
  with_env({{"http_proxy", "p:1"}, {"HTTPS_PROXY", "https://s:2"}, {"NO_PROXY", "skip.example,10.0.0.0/8"}},
           [](const kestrix::ProxySettings& p) {
             EXPECT_EQ(p.proxy_for("http", "a.example"), "http://p:1");
             EXPECT_EQ(p.proxy_for("https", "a.example"), "https://s:2");
             EXPECT_EQ(p.proxy_for("http", "skip.example"), std::nullopt);
             EXPECT_EQ(p.proxy_for("http", "deep.skip.example"), std::nullopt);
             // A no-proxy name covers itself and its subdomains, but only at a dot:
             // deep.skip.example is exempt, while noskip.example merely ends in the same letters
             // and is not.
             EXPECT_EQ(p.proxy_for("http", "noskip.example"), "http://p:1");
             EXPECT_EQ(p.proxy_for("http", "10.1.2.3"), std::nullopt);
             EXPECT_EQ(p.proxy_for("http", "11.1.2.3"), "http://p:1");
           });
  with_env({{"HTTP_PROXY", "p:1"}, {"ALL_PROXY", "socks5://all:3"}, {"REQUEST_METHOD", "GET"}},
           [](const kestrix::ProxySettings& p) {
             // With REQUEST_METHOD set HTTP_PROXY is passed over, and plain http falls back to
             // ALL_PROXY instead of going without a proxy.
             EXPECT_EQ(p.proxy_for("http", "a.example"), "socks5://all:3");
             EXPECT_EQ(p.proxy_for("https", "a.example"), "socks5://all:3");
           });
  with_env({{"all_proxy", "all:3"}, {"no_proxy", "*"}},
           [](const kestrix::ProxySettings& p) { EXPECT_EQ(p.proxy_for("http", "a.example"), std::nullopt); });
}

TEST(FetchCommand, AnswersWithTheResponseOrTheErrorText) {
  RawHttpServer server([](const HttpRequest&, Connection& c) { c.respond("404 Not Found", {}, "nope"); });
  auto call = [](nlohmann::json args) {
    // The reply is shared between the invocation and the test because the answer may come after
    // fetch_request has returned; the wait has to succeed before its value or error is read.
    auto reply = std::make_shared<test::RecordingReply>();
    shell::Invocation inv;
    inv.command = "fetch_request";
    inv.args = std::move(args);
    inv.reply = reply;
    kestrix::fetch_request(inv);
    EXPECT_TRUE(reply->wait(10000));
    return reply;
  };
  // A null method counts as none given, and an unknown key is ignored. The 404 arrives as a value
  // and not as an error, since the exchange itself worked.
  auto found = call({{"request", {{"url", server.url("/x")}, {"method", nullptr}, {"extra", true}}}});
  ASSERT_TRUE(found->value) << found->error.value_or("");
  EXPECT_EQ((*found->value)["status"], 404);
  EXPECT_EQ((*found->value)["ok"], false);
  EXPECT_EQ((*found->value)["body"], "bm9wZQ==");

  EXPECT_EQ(call({{"req", nullptr}})->error,
            "invalid args `request` for command `fetch_request`: missing required key request");
  EXPECT_EQ(call({{"request", {{"method", "GET"}}}})->error,
            "invalid args `request` for command `fetch_request`: missing field `url`");
  EXPECT_EQ(call({{"request", {{"url", server.url()}, {"method", "TRACE"}}}})->error, "Unsupported HTTP method: TRACE");
}

// A body without end: written until the client hangs up.
void endless(Connection& c) {
  c.head("200 OK", {"Connection: close"});
  const std::string block(1 << 16, 'x');
  // The loop relies on write returning false once the client has hung up; nothing else ends it.
  while (c.write(block)) {
  }
}

TEST(Fetch, ABodyOverTheLimitIsResponseTooLarge) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    if (req.target == "/endless") return endless(c);
    c.respond("200 OK", {}, std::string(kestrix::kMaxOneShotBody, 'y'));  // exactly at the limit
  });
  auto built = kestrix::HttpClient::build(kestrix::ClientSettings::one_shot());
  auto& client = built.value();
  kestrix::FetchRequest req;
  req.url = server.url("/endless");
  // A generous time limit, so that it is the size limit that stops the endless body and not the
  // clock.
  req.timeout = 60000;
  auto r = client->fetch(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("response too large"), std::string::npos) << r.error();
  req.url = server.url("/full");
  auto full = client->fetch(req);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full.value().body.size(), kestrix::kMaxOneShotBody);

  // A caller's own smaller limit: a body at it is read, one past it ends the
  // exchange unread, with the address named; the server's endless body is
  // not read to the relay's limit first.
  req.max_bytes = 1000;
  req.url = server.url("/endless");
  auto small = client->fetch(req);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error(), "response too large: " + server.url("/endless") + " sent more than the 1000 bytes that are read");
  auto parsed = kestrix::read_fetch_request(nlohmann::json{{"url", "http://h/"}, {"maxBytes", 8}});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed.value().max_bytes, 8u);
  // A negative limit is refused outright; converted to an unsigned size it would become a huge one
  // and lift the limit in effect.
  EXPECT_FALSE(kestrix::read_fetch_request(nlohmann::json{{"url", "http://h/"}, {"maxBytes", -1}}));
}

TEST(FetchCommand, ARequestNeverWaitsForUnrelatedSlowOnes) {
  // Declared before the server whose handler watches it, so it still exists while those handlers
  // run.
  std::atomic<bool> release{false};
  RawHttpServer silent([&](const HttpRequest&, Connection&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  RawHttpServer fast([](const HttpRequest&, Connection& c) { c.respond("200 OK", {}, "fast"); });
  auto call = [](const std::string& url) {
    auto reply = std::make_shared<test::RecordingReply>();
    shell::Invocation inv;
    inv.command = "fetch_request";
    // The limit of 8000 ms has to stay above the 5000 ms that the fast request is given below.
    // Otherwise the stuck requests could time out first and make room, and the test would pass
    // even if requests queued behind each other.
    inv.args = {{"request", {{"url", url}, {"timeout", 8000}}}};
    inv.reply = reply;
    kestrix::fetch_request(inv);
    return reply;
  };
  std::vector<std::shared_ptr<test::RecordingReply>> stuck;
  for (int i = 0; i < 300; ++i) stuck.push_back(call(silent.url("/wait")));
  auto quick = call(fast.url("/"));
  EXPECT_TRUE(quick->wait(5000)) << "the fast request waited behind the silent ones";
  // If no value came, the lookup runs on a JSON null and yields null, so the comparison fails
  // instead of reading an empty optional.
  EXPECT_EQ(quick->value.value_or(nullptr)["body"], "ZmFzdA==");
  // Lets the silent handlers return. The stuck calls are then waited for, so they are not left
  // running against servers that are about to be torn down.
  release = true;
  for (auto& r : stuck) r->wait(15000);
}
