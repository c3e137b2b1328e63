// A stream's transfer keeps to its page's pace: lines waiting for the page
// stay under a budget while the page takes none (the server is held back),
// the transfer goes on as the page takes them, and a cancel ends it and drops
// what waited. Also: a stream id already running is refused, and streamed
// connections carry TCP keep-alive that finds a gone peer within a minute.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../src/context.hpp"
#include "../../src/http_exchange.hpp"
#include "../../src/lib.hpp"
#include "raw_http_server.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class LogReply final : public shell::Reply {
 public:
  explicit LogReply(std::function<void(std::string)> note) : note_(std::move(note)) {}
  void ok(json v) override { note_("reply " + v.dump()); }
  void err(std::string e) override { note_("error " + e); }

 private:
  std::function<void(std::string)> note_;
};

// Runs the main context's pending work (the deliveries to the page) for a while.
void run_main_for(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    test::sleep_ms(5);
  }
}

TEST(StreamFlow, AFastEndlessStreamWaitsForThePageAndACancelDropsWhatWaited) {
  std::atomic<std::size_t> sent{0};
  std::atomic<bool> stop_server{false};
  test::RawHttpServer server([&](const test::HttpRequest&, test::Connection& c) {
    c.head("200 OK", {"Content-Type: application/x-ndjson", "Connection: close"});
    std::string block;
    for (int i = 0; i < 1000; ++i) block += R"({"message":{"role":"assistant","content":"token "},"done":false})" "\n";
    while (!stop_server && c.write(block)) sent += block.size();
    c.close();
  });

  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> log;
  auto note = [&](std::string what) {
    std::lock_guard l(mu);
    log.push_back(std::move(what));
    changed.notify_all();
  };
  auto seen = [&](const std::string& what) {
    std::lock_guard l(mu);
    return std::find(log.begin(), log.end(), what) != log.end();
  };

  test::temp_home();
  auto package = kestrix::build_application_context();
  ASSERT_TRUE(package) << package.error();
  shell::Builder builder;
  builder.invoke_handler(kestrix::invoke_handler).on_emit([&](const std::string& event, const json& payload) {
    if (event.rfind("stream-data-", 0) != 0) note(event + " " + payload.dump());
  });
  auto app = shell::App::build(std::move(builder), std::move(package.value()));
  ASSERT_TRUE(app) << app.error();
  auto call = [&](const std::string& command, json args) {
    shell::Invocation inv;
    inv.app = app.value().get();
    inv.command = command;
    inv.args = std::move(args);
    inv.origin = {"main", true};
    inv.reply = std::make_shared<LogReply>(note);
    app.value()->dispatch(std::move(inv));
  };
  auto wait_until = [&](const std::function<bool()>& condition, std::chrono::seconds limit, bool run_main) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (condition()) return true;
      if (run_main) run_main_for(std::chrono::milliseconds(20));
      else test::sleep_ms(20);
    }
    return condition();
  };

  // This thread owns the main context, so nothing reaches the page until it
  // runs it: a page that has fallen behind.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  const std::string event = "stream-data-flow";
  call("fetch_stream_request", {{"request", {{"url", server.url("/api/chat")}, {"stream_id", "flow"}}}});
  ASSERT_TRUE(wait_until([&] { return shell::App::lines_waiting(event) >= kestrix::kStreamWaitingBudget; },
                         std::chrono::seconds(60), false))
      << "waiting: " << shell::App::lines_waiting(event);

  // A second stream under the running one's id is refused.
  call("fetch_stream_request", {{"request", {{"url", server.url("/api/chat")}, {"stream_id", "flow"}}}});
  ASSERT_TRUE(wait_until([&] { return seen("error a stream with the id flow is already running"); },
                         std::chrono::seconds(30), false));

  // The transfer waits: what waits stays near the budget, and the server
  // gets rid of no more than the sockets hold, however long the page is away.
  test::sleep_ms(1500);
  EXPECT_LE(shell::App::lines_waiting(event), kestrix::kStreamWaitingBudget + (256u << 10));
  const std::size_t held_back = sent.load();
  EXPECT_LT(held_back, std::size_t{48} << 20);

  // The page takes what waits: the transfer goes on.
  ASSERT_TRUE(wait_until([&] { return sent.load() > held_back + (16u << 20); }, std::chrono::seconds(120), true))
      << "sent " << sent.load() << " of " << held_back;

  // Behind again, then Stop: the stream ends with its error, nothing of it
  // waits any more, and the first stream under the id could be cancelled.
  test::sleep_ms(500);
  call("cancel_stream_request", {{"streamId", "flow"}});
  ASSERT_TRUE(wait_until([&] { return seen("stream-error-flow \"Stream error: cancelled\""); }, std::chrono::seconds(30),
                         false));
  EXPECT_EQ(shell::App::lines_waiting(event), 0u);
  stop_server = true;
  run_main_for(std::chrono::milliseconds(100));
  g_main_context_release(nullptr);
}

TEST(StreamFlow, StreamedConnectionsFindAGonePeerWithinAMinute) {
  const kestrix::KeepAlive& k = kestrix::kStreamKeepAlive;
  EXPECT_LE(k.idle_s + k.interval_s * k.count, 60);
  EXPECT_GE(k.idle_s, 10);  // a quiet, live connection is not probed at once

  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  ASSERT_TRUE(kestrix::apply_keep_alive(fd, k));
  auto read = [fd](int level, int name) {
    int v = -1;
    socklen_t n = sizeof v;
    getsockopt(fd, level, name, &v, &n);
    return v;
  };
  EXPECT_EQ(read(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPIDLE), k.idle_s);
  EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPINTVL), k.interval_s);
  EXPECT_EQ(read(IPPROTO_TCP, TCP_KEEPCNT), k.count);
  close(fd);
  close(listener);
}

}  // namespace
