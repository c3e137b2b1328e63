// The streamed relay against a loopback server that sends its body in
// chunks split anywhere: the events, their order and payloads, line
// splitting across chunks, HTTP errors and broken streams; and the command
// that starts a stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../src/context.hpp"
#include "../../src/http_client.hpp"
#include "../../src/lib.hpp"
#include "raw_http_server.hpp"
#include "test_support.hpp"

namespace {

using kestrix::HttpClient;
using kestrix::StreamRequest;
using nlohmann::json;
using test::Connection;
using test::HttpRequest;
using test::RawHttpServer;
using Clock = std::chrono::steady_clock;

struct Event {
  std::string kind;  // "start", "data", "end" or "error", with the stream id checked
  json payload;
  // Taken when the sink runs, from a monotonic clock, so tests can subtract two events to see how
  // long the second one took to come.
  Clock::time_point at;
};

// Runs one stream to its end and returns its events.
std::vector<Event> run(StreamRequest req, shell::Status* status = nullptr, const std::atomic<bool>* cancel = nullptr) {
  std::mutex mu;
  std::vector<Event> events;
  // Copied once, because the sink compares every event name with it: for id s1 a data event must
  // be called exactly "stream-data-s1".
  const std::string id = req.stream_id;
  kestrix::EventSink sink = [&](const std::string& name, const json& payload) {
    // Guards the vector should the sink be called from another thread. The return at the end of
    // the function takes no lock, so it relies on fetch_stream making no sink call after it has
    // returned.
    std::lock_guard l(mu);
    for (const char* kind : {"start", "data", "end", "error"}) {
      if (name == std::string("stream-") + kind + "-" + id) {
        events.push_back({kind, payload, Clock::now()});
        return;
      }
    }
    // A nonfatal failure: the event is left out of the result, but the stream still runs to its
    // end and the test fails with the name shown.
    ADD_FAILURE() << "unexpected event " << name;
  };
  auto st = HttpClient::fetch_stream(req, sink, cancel);
  if (status) *status = st;
  return events;
}

StreamRequest stream(std::string url, std::optional<std::string> method = std::nullopt) {
  // An unset method stays unset, so the client's own default applies. The id is the same for every
  // stream made here; run() reads it back from the request to build the names it expects.
  StreamRequest r;
  r.url = std::move(url);
  r.method = std::move(method);
  r.stream_id = "stream_1700000000000_abc123";
  return r;
}

std::vector<std::string> kinds(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

// The lines of the data events: each carries one or more, joined by line feeds.
std::vector<std::string> lines(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.kind != "data") continue;
    const std::string text = e.payload.get<std::string>();
    std::size_t start = 0;
    // For "1\n2" the first turn finds the line feed at 1, stores "1" and moves start to 2; the
    // next search finds nothing and the rest, "2", is stored after the loop. A blank line or a
    // trailing line feed in a payload would show up as an empty entry, so the comparisons notice
    // it.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
  }
  return out;
}

// Sends each chunk as its own HTTP chunk, with a pause so that they arrive
// one by one.
void send_chunks(Connection& c, const std::vector<std::string>& chunks) {
  c.head("200 OK", {"Content-Type: application/x-ndjson", "Transfer-Encoding: chunked"});
  for (const auto& chunk : chunks) {
    c.chunk(chunk);
    // Without the pause the client could read several chunks at once, and the tests that count
    // data events would see fewer of them. The texts must not be empty, since an empty chunk ends
    // the body.
    test::sleep_ms(15);
  }
  c.end_chunks();
}

}  // namespace

TEST(Stream, TheBodyArrivesAsTrimmedNonEmptyLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    // Counts events, not lines or chunks. "a\nb" in one chunk gives two: "a" when its line feed
    // has come, "b" only when the body ends. "1\n2\n3\n4\n" gives one event that carries four
    // lines, and a chunk of blank lines gives none.
    std::size_t data_events;
  } cases[] = {
      {"blank line between", {"a\n", "\n", "b\n"}, {"a", "b"}, 2},
      {"last line without line feed", {"a\nb"}, {"a", "b"}, 2},
      {"CR LF and blanks", {"  a \r\n", "\t b\r\n\r\n"}, {"a", "b"}, 2},
      {"only blank lines", {"\n\n \r\n", "\t\n"}, {}, 0},
      {"empty body", {}, {}, 0},
      {"one line over three chunks", {"{\"mod", "el\":\"x", "\"}\n"}, {"{\"model\":\"x\"}"}, 1},
      {"character split between chunks", {"{\"t\":\"\xE4\xBD", "\xA0\xE5\xA5\xBD\"}\n"}, {"{\"t\":\"你好\"}"}, 1},
      {"four-byte character in three chunks", {"\xF0\x9F", "\x98", "\x80!\n"}, {"\xF0\x9F\x98\x80!"}, 1},
      {"Unicode white space", {"\xE3\x80\x80x\xC2\xA0\xE2\x80\x83\n", "\xC2\x85y\n"}, {"x", "y"}, 2},
      {"invalid bytes", {"a\xFF" "b\n"}, {"a\xEF\xBF\xBD" "b"}, 1},
      {"unfinished character at the end", {"ok\n\xE4\xBD"}, {"ok", "\xEF\xBF\xBD"}, 2},
      {"many lines in one chunk, one event", {"1\n2\n3\n4\n"}, {"1", "2", "3", "4"}, 1},
      {"blank lines inside a chunk are dropped", {"1\n\n \n2\n"}, {"1", "2"}, 1},
  };
  for (const auto& c : cases) {
    // The handler refers to the current case, so each case gets its own server; its destructor
    // joins the threads before the loop moves on.
    RawHttpServer server([&](const HttpRequest&, Connection& conn) { send_chunks(conn, c.chunks); });
    auto events = run(stream(server.url("/api/chat")));
    // Lines that arrive together travel in one event.
    std::vector<std::string> expected_kinds{"start"};
    for (std::size_t i = 0; i < c.data_events; ++i) expected_kinds.push_back("data");
    expected_kinds.push_back("end");
    EXPECT_EQ(kinds(events), expected_kinds) << c.name;
    EXPECT_EQ(lines(events), c.lines) << c.name;
    // The end event has no payload. The kinds were compared first with a nonfatal check, so back()
    // is read even when they differ.
    EXPECT_TRUE(events.back().payload.is_null()) << c.name;
  }
}

TEST(Stream, StartCarriesStatusSortedFilteredHeadersAndTheFinalUrl) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    // respond() leaves the connection open, so the request for /new may come over the same
    // connection or a new one. The url in the start event must be the one after the redirect.
    if (req.target == "/old") return c.respond("308 Permanent Redirect", {"Location: /new"});
    // The header is sent twice in different case, and the expected object holds a single
    // lower-case key with the later value, "b". X-Bin, whose value is not ASCII, must be missing
    // from the object.
    c.head("201 Created", {"Zeta: last", "Content-Type: application/x-ndjson", "X-Twice: a", "x-twice: b",
                           "X-Bin: \xC3\xA9", "Content-Length: 3"});
    c.write("ok\n");
  });
  auto events = run(stream(server.url("/old")));
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"start", "data", "end"}));
  const json& start = events[0].payload;
  // Compares the serialized text, which is stricter than comparing json values: those treat 201
  // and 201.0 as equal, while their texts differ.
  EXPECT_EQ(start.dump(), json({{"headers",
                                 {{"content-length", "3"},
                                  {"content-type", "application/x-ndjson"},
                                  {"x-twice", "b"},
                                  {"zeta", "last"}}},
                                {"status", 201},
                                {"url", server.url("/new")}})
                              .dump());
}

TEST(Stream, AnUnsuccessfulStatusIsOneErrorEventWithTheDecodedBody) {
  struct Case {
    std::string status_line;
    std::vector<std::string> headers;
    // A std::string with an explicit length can hold zero bytes, as the 400 case needs: its six
    // bytes are a UTF-16 byte order mark and two characters, and must decode to "hi" although no
    // charset is given.
    std::string body;
    // The reason phrase comes from the code and not from the server's line: "500 Oops" is reported
    // as Internal Server Error, and 599 as unknown. A 302 without a Location cannot be followed,
    // so it ends up here as well.
    std::string error;
  } cases[] = {
      {"404 Not Found", {"Content-Type: text/plain"}, "model not found", "HTTP error 404 Not Found: model not found"},
      {"599 Whatever", {}, "x", "HTTP error 599 <unknown status code>: x"},
      {"500 Oops", {"Content-Type: text/plain; charset=ISO-8859-1"}, "caf\xE9 \x80", "HTTP error 500 Internal Server Error: café €"},
      {"400 Bad", {"Content-Type: text/plain"}, std::string("\xFF\xFEh\0i\0", 6), "HTTP error 400 Bad Request: hi"},
      {"503 Busy", {}, "", "HTTP error 503 Service Unavailable: "},
      {"302 Found", {}, "no location", "HTTP error 302 Found: no location"},
  };
  for (const auto& c : cases) {
    RawHttpServer server([&](const HttpRequest&, Connection& conn) { conn.respond(c.status_line, c.headers, c.body); });
    auto events = run(stream(server.url()));
    // The list must be exactly one error: a failing status sends no start event before it and no
    // end event after it.
    ASSERT_EQ(kinds(events), std::vector<std::string>{"error"}) << c.status_line;
    EXPECT_EQ(events[0].payload, c.error);
  }
}

TEST(Stream, RequestsThatFailBeforeAResponse) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());
  // The handler writes nothing and only marks the connection closed, so the client sees it end
  // after its request was read but before any response byte.
  RawHttpServer hang_up([](const HttpRequest&, Connection& c) { c.close(); });
  struct Case {
    std::string url;
    // A URL that was parsed is named in its normal form, which is why the refused address gains a
    // "/". Text that does not parse as a URL leaves nothing to name, so that message stops after
    // "builder error".
    std::string error;
  } cases[] = {
      {refused, "Failed to connect: error sending request for url (" + refused + "/)"},
      {hang_up.url("/x"), "Failed to connect: error sending request for url (" + hang_up.url("/x") + ")"},
      {"not a url", "Failed to connect: builder error"},
      {"ftp://example.com/x", "Failed to connect: builder error for url (ftp://example.com/x)"},
  };
  for (const auto& c : cases) {
    auto events = run(stream(c.url));
    ASSERT_EQ(kinds(events), std::vector<std::string>{"error"}) << c.url;
    EXPECT_EQ(events[0].payload, c.error);
  }
}

TEST(Stream, MethodsAndBody) {
  RawHttpServer server([](const HttpRequest& req, Connection& c) {
    // Echoes what arrived, so the data event itself shows the method, the body and the header that
    // the client sent.
    c.respond("200 OK", {}, req.method + " " + req.body + " " + req.header("authorization"));
  });
  auto req = stream(server.url());
  req.body = "{\"model\":\"m\"}";
  req.headers = {{"Authorization", "Basic dTpw"}};
  EXPECT_EQ(lines(run(req)), std::vector<std::string>{"POST {\"model\":\"m\"} Basic dTpw"});  // POST by default
  for (std::string m : {"post", "Get", "PUT", "patch", "DELETE"}) {
    auto events = run(stream(server.url(), m));
    ASSERT_EQ(kinds(events), (std::vector<std::string>{"start", "data", "end"})) << m;
    // server.requests() is in order of arrival, so the last entry belongs to the stream that has
    // just ended. The lambda builds the expected upper-case name; the cast is needed because
    // toupper is undefined for negative char values.
    EXPECT_EQ(server.requests().back().method, [&] {
      std::string u = m;
      for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return u;
    }());
  }
  // Taken after the accepted methods, so that the final comparison shows that none of the refused
  // ones reached the server.
  const auto before = server.requests().size();
  for (std::string m : {"HEAD", "options", "TRACE", ""}) {
    shell::Status st;
    auto events = run(stream(server.url(), m), &st);
    // A refused method is told through the returned status and not through an event, unlike a
    // failed connection, which gives an error event.
    EXPECT_TRUE(events.empty()) << m;
    ASSERT_FALSE(st) << m;
    EXPECT_EQ(st.error(), "Unsupported HTTP method for streaming: " + m);
  }
  EXPECT_EQ(server.requests().size(), before);
}

TEST(Stream, ABodyThatBreaksOffEndsWithAStreamError) {
  RawHttpServer server([](const HttpRequest&, Connection& c) {
    c.head("200 OK", {"Transfer-Encoding: chunked"});
    // The chunk ends inside the second line. {"a":1} can go out at once, while {"b" has to be kept
    // until the next chunk completes it as {"b":2}.
    c.chunk("{\"a\":1}\n{\"b\"");
    test::sleep_ms(20);
    c.chunk(":2}\n{\"half");
    // Ends the connection without the final zero chunk, which makes the body incomplete. The
    // unfinished {"half must not be delivered: the error takes its place.
    c.close();
  });
  auto events = run(stream(server.url()));
  ASSERT_EQ(kinds(events), (std::vector<std::string>{"start", "data", "data", "error"}));
  EXPECT_EQ(lines(events), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(events.back().payload, "Stream error: error decoding response body");
}

TEST(Stream, ACancelEndsTheExchangeEvenWhileTheServerIsSilent) {
  // Declared before the server, so it is still there while the server's destructor waits for the
  // handler that reads it.
  std::atomic<bool> released{false};
  RawHttpServer server([&](const HttpRequest&, Connection& c) {
    c.head("200 OK", {"Transfer-Encoding: chunked"});
    c.chunk("first\n");
    // Keeps the response open and silent for up to 1000 × 10 ms = 10 s, unless the test sets
    // released first.
    for (int i = 0; i < 1000 && !released; ++i) test::sleep_ms(10);
  });
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Leaves time for the start event and "first" to arrive, so the cancel falls into the silent
    // part of the body.
    test::sleep_ms(300);
    cancel = true;
  });
  const auto started = Clock::now();
  auto events = run(stream(server.url()), nullptr, &cancel);
  const auto took = Clock::now() - started;
  // Must come before the server is destroyed, whose destructor would otherwise wait for the rest
  // of the handler's 10 s.
  released = true;
  canceller.join();
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"start", "data", "error"}));
  EXPECT_EQ(events.back().payload, "Stream error: cancelled");
  // Well below the 10 s for which the handler stays silent, so the stream must have ended because
  // of the cancel.
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(Stream, LinesAreDeliveredAsTheyArriveNotAtTheEnd) {
  RawHttpServer server([](const HttpRequest&, Connection& c) {
    c.head("200 OK", {"Transfer-Encoding: chunked"});
    c.chunk("first\n");
    test::sleep_ms(700);
    c.chunk("second\n");
    c.end_chunks();
  });
  auto events = run(stream(server.url()));
  // Fatal, because the checks below index the events: 0 is start, 1 carries "first" and 2 carries
  // "second".
  ASSERT_EQ(lines(events), (std::vector<std::string>{"first", "second"}));
  // The server waits 700 ms between the lines. Were they held back until the end, "first" would
  // come about 700 ms after start and miss this limit.
  EXPECT_LT(events[1].at - events[0].at, std::chrono::milliseconds(300));  // first, at once
  EXPECT_GT(events[2].at - events[0].at, std::chrono::milliseconds(600));  // second, when sent
}

TEST(StreamCommand, AnswersNullBeforeTheFirstEvent) {
  RawHttpServer server([](const HttpRequest&, Connection& c) { c.respond("200 OK", {}, "a\nb\n"); });
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> log;  // the reply and the events, in the order the program produced them
  // Called for replies and for events alike, possibly from different threads; the lock gives them
  // one common order, and each entry wakes wait_for.
  auto note = [&](std::string what) {
    std::lock_guard l(mu);
    log.push_back(std::move(what));
    changed.notify_all();
  };
  // Writes the answer into the same log as the events, so that their order can be compared.
  class OrderReply final : public shell::Reply {
   public:
    explicit OrderReply(std::function<void(std::string)> note) : note_(std::move(note)) {}
    void ok(json v) override { note_("reply " + v.dump()); }
    void err(std::string e) override { note_("error " + e); }

   private:
    std::function<void(std::string)> note_;
  };

  test::temp_home();
  auto package = kestrix::build_application_context();
  ASSERT_TRUE(package) << package.error();
  shell::Builder builder;
  // Logs the event name alone; payloads are covered by the stream tests above.
  builder.invoke_handler(kestrix::invoke_handler).on_emit([&](const std::string& event, const json&) { note(event); });
  auto app = shell::App::build(std::move(builder), std::move(package.value()));
  ASSERT_TRUE(app) << app.error();
  auto call = [&](json request) {
    shell::Invocation inv;
    inv.app = app.value().get();
    inv.command = "fetch_stream_request";
    inv.args = {{"request", std::move(request)}};
    inv.origin = {"main", true};
    inv.reply = std::make_shared<OrderReply>(note);
    app.value()->dispatch(std::move(inv));
  };
  // Call it only once the last entry of a step has been seen, or a late event would be counted in
  // the next step.
  auto reset = [&] {
    std::lock_guard l(mu);
    log.clear();
  };
  auto wait_for = [&](std::size_t entries) {
    std::unique_lock l(mu);
    // Waits for at least this many entries and gives up after 10 s. The predicate looks at the log
    // first, so entries made before the wait count too.
    return changed.wait_for(l, std::chrono::seconds(10), [&] { return log.size() >= entries; });
  };

  call({{"url", server.url()}, {"method", "GET"}, {"stream_id", "s1"}});
  // One reply and three events: both lines of the body come in one response and travel in one data
  // event.
  ASSERT_TRUE(wait_for(4));
  EXPECT_EQ(log, (std::vector<std::string>{"reply null", "stream-start-s1", "stream-data-s1", "stream-end-s1"}));

  // Bad arguments: refused, and no stream starts.
  reset();
  call({{"url", server.url()}});
  ASSERT_TRUE(wait_for(1));
  EXPECT_EQ(log.at(0), "error invalid args `request` for command `fetch_stream_request`: missing field `stream_id`");

  // A stream id the shell cannot name an event after: the stream runs, its
  // events go nowhere.
  reset();
  const auto before = server.requests().size();
  call({{"url", server.url()}, {"method", "GET"}, {"stream_id", "not valid!"}});
  ASSERT_TRUE(wait_for(1));
  // The server records a request before it runs the handler, so when the count rises the response
  // may still be on its way. The extra 100 ms below give a wrongly emitted event time to appear.
  for (int i = 0; i < 100 && server.requests().size() == before; ++i) test::sleep_ms(10);
  test::sleep_ms(100);
  EXPECT_EQ(log, std::vector<std::string>{"reply null"});

  // A method streams do not take: answered, then only a line on standard error.
  reset();
  // Starts before the call, since the line may be written as soon as the command has answered.
  testing::internal::CaptureStderr();
  call({{"url", server.url()}, {"method", "HEAD"}, {"stream_id", "s2"}});
  ASSERT_TRUE(wait_for(1));
  // The answer comes before the line on standard error, so having seen the reply is not enough.
  test::sleep_ms(300);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Stream request error: Unsupported HTTP method for streaming: HEAD\n");
  EXPECT_EQ(log, std::vector<std::string>{"reply null"});
}

TEST(Stream, EndlessBodiesStayBounded) {
  std::atomic<std::size_t> error_bytes_sent{0};
  RawHttpServer server([&](const HttpRequest& req, Connection& c) {
    // Blocks of 64 KiB without a line feed; 4096 of them make the 256 MiB at which the loop below
    // stops by itself.
    const std::string block(1 << 16, req.target == "/no-newline" ? 'x' : 'e');
    if (req.target == "/no-newline") {
      c.head("200 OK", {"Connection: close"});
    } else {
      // An error body that never ends, up to 256 MiB if nobody stops reading.
      c.head("500 Internal Server Error", {"Content-Type: text/plain", "Connection: close"});
    }
    // write() returns false once the client has closed its side, which is how the loop normally
    // ends early.
    for (std::size_t sent = 0; sent < (256u << 20) && c.write(block); sent += block.size())
      if (req.target != "/no-newline") error_bytes_sent += block.size();
    c.close();
  });
  auto line = run(stream(server.url("/no-newline")));
  // No data event, because no line was ever completed.
  ASSERT_EQ(kinds(line), (std::vector<std::string>{"start", "error"}));
  EXPECT_EQ(line[1].payload, "Stream error: a line is longer than 16 MiB");

  // The stream ends with the error as soon as the kept text is full: the
  // server gets rid of what the sockets buffer, no more.
  auto error = run(stream(server.url("/error")));
  ASSERT_EQ(kinds(error), std::vector<std::string>{"error"});
  const std::string text = error[0].payload.get<std::string>();
  // rfind with position 0 looks only at the start of the text, so this is a test for a prefix.
  EXPECT_EQ(text.rfind("HTTP error 500 Internal Server Error: eee", 0), 0u);
  // The kept body is cut at exactly kMaxErrorBody bytes; the prefix is not counted in that limit.
  EXPECT_EQ(text.size(), std::string("HTTP error 500 Internal Server Error: ").size() + kestrix::kMaxErrorBody);
  // Counts what the sockets accepted, which is more than the client read, hence the wide margin;
  // reading to the end would give 256 MiB.
  EXPECT_LT(error_bytes_sent.load(), std::size_t{32} << 20);
}

TEST(Fetch, RequestedTimeLimitsAreCappedAtTenMinutes) {
  using std::chrono::milliseconds;
  const std::optional<milliseconds> thirty_s = milliseconds(30000);
  EXPECT_EQ(kestrix::kMaxRequestTimeoutMs, 600000u);
  EXPECT_EQ(kestrix::one_shot_time_limit(1ull << 50, thirty_s), milliseconds(600000));
  // The cap has to be applied to the unsigned number: turned into signed milliseconds first, this
  // value would become -1 and pass as a small limit.
  EXPECT_EQ(kestrix::one_shot_time_limit(UINT64_MAX, std::nullopt), milliseconds(600000));
  EXPECT_EQ(kestrix::one_shot_time_limit(600001, thirty_s), milliseconds(600000));
  EXPECT_EQ(kestrix::one_shot_time_limit(60000, thirty_s), milliseconds(60000));
  // Zero is a limit like any other, not a sign for "no limit" or for the default. Only a missing
  // value selects the second argument, and if that is missing too there is no limit.
  EXPECT_EQ(kestrix::one_shot_time_limit(0, thirty_s), milliseconds(0));
  EXPECT_EQ(kestrix::one_shot_time_limit(std::nullopt, thirty_s), thirty_s);
  EXPECT_EQ(kestrix::one_shot_time_limit(std::nullopt, std::nullopt), std::nullopt);
}
