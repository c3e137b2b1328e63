// The streamed HTTP relay: a stream's response reaches the page as events,
// and its transfer keeps to the page's pace.
//
// Flow control: each stream's lines wait for the page in the shell's event
// queue. While more than kStreamWaitingBudget bytes of them wait, the
// transfer's write callback waits too (curl reads nothing more, so TCP slows
// the server down), and it goes on as the page takes batches. A fast or
// endless server therefore costs a bounded amount of memory whatever the page
// does; a cancel ends the wait at once and drops what was waiting.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "../shell/ascii.hpp"
#include "../shell/worker_pool.hpp"
#include "http_client.hpp"
#include "http_exchange.hpp"
#include "text_decode.hpp"

namespace kestrix {

using shell::Error;
using shell::json;
using shell::ascii::equals_ignoring_case;


namespace {


// Turns the final response into the stream's events: the start event and
// data events for a 2xx status; for any other status the body is collected
// for the error event. A data event carries the whole lines that arrived
// together, joined by line feeds: a fast server sends hundreds of lines a
// read, and one event for each would cost the page far more than its line.
class StreamEvents final : public ResponseHandler {
 public:
  StreamEvents(const std::string& id, const EventSink& emit, const std::atomic<bool>* cancel)
      : cancel_(cancel), emit_(emit), start_("stream-start-" + id), data_("stream-data-" + id), end_("stream-end-" + id),
        error_("stream-error-" + id) {}

  void on_head(int status, const Headers& headers, const Url& url) override {
    status_ = status;
    streaming_ = status >= 200 && status <= 299;
    if (!streaming_) {
      for (const auto& [name, value] : headers)
        if (equals_ignoring_case(name, "content-type")) content_type_ = value;
      return;
    }
    emit_(start_, to_json(StreamStartPayload{filter_response_headers(headers), status, url.href()}));
  }

  bool cancelled() const override { return cancel_ && cancel_->load(); }

  bool on_body(std::string_view data) override {
    if (cancelled()) return false;
    if (streaming_) {
      std::string batch;
      lines_.feed(data, [&batch](std::string_view line) {
        if (!batch.empty()) batch += '\n';
        batch += line;
      });
      if (!batch.empty()) emit_(data_, json(std::move(batch)));
      if (lines_.pending() > kMaxStreamLine) {
        line_too_long_ = true;
        return false;
      }
    } else {
      // Enough of an error body for its message. Once that much is kept the
      // stream ends: an endless error body is never read to its end.
      error_body_.append(data.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, error_body_.size())));
      if (error_body_.size() >= kMaxErrorBody) {
        error_body_full_ = true;
        return false;
      }
    }
    return true;
  }

  void finish(const Outcome& outcome) {
    if (cancelled()) return error("Stream error: cancelled");
    switch (outcome.failure) {
      case Failure::Send:
        return error("Failed to connect: " + with_url("error sending request", outcome.url));
      case Failure::Redirect:
        return error("Failed to connect: " + with_url("error following redirect", outcome.url));
      case Failure::Body:
        if (line_too_long_)
          return error("Stream error: a line is longer than " + std::to_string(kMaxStreamLine >> 20) + " MiB");
        // The unfinished last line is dropped.
        if (streaming_) return error("Stream error: error decoding response body");
        if (error_body_full_) return http_error(decode_body_text(error_body_, content_type_));
        return http_error("");
      case Failure::None:
        break;
    }
    if (!streaming_) return http_error(decode_body_text(error_body_, content_type_));
    lines_.finish([this](std::string_view line) { emit_(data_, json(std::string(line))); });
    emit_(end_, nullptr);
  }

  void error(const std::string& text) { emit_(error_, text); }

 private:
  void http_error(const std::string& body) {
    std::string_view phrase = reason_phrase(status_);
    error("HTTP error " + std::to_string(status_) + " " +
          (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase)) + ": " + body);
  }

  const std::atomic<bool>* cancel_;
  const EventSink& emit_;
  const std::string start_, data_, end_, error_;
  int status_ = 0;
  bool streaming_ = false;
  bool line_too_long_ = false;
  bool error_body_full_ = false;
  std::string content_type_;
  std::string error_body_;
  LineSplitter lines_;
};

}  // namespace

shell::Status HttpClient::fetch_stream(const StreamRequest& request, const EventSink& emit,
                                       const std::atomic<bool>* cancel) {
  const std::string spelled = request.method.value_or("POST");
  std::string method = shell::ascii::upper(spelled);
  if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
    return Error{"Unsupported HTTP method for streaming: " + spelled};
  StreamEvents events(request.stream_id, emit, cancel);
  auto done = perform_streamed(std::move(method), request.url, request.headers, request.body, events);
  if (done.setup_error) events.error(*done.setup_error);
  else events.finish(done.outcome);
  return {};
}

namespace {

// The cancel flag of every running stream, by stream id.
struct StreamCancels {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> by_id;
};

StreamCancels& stream_cancels() {
  static StreamCancels cancels;
  return cancels;
}

// The shell takes event names of letters, digits, '-', '/', ':' and '_' only;
// an event under any other name is dropped, like any failed emission.
bool valid_event_name(const std::string& name) {
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return !name.empty();
}

}  // namespace

void fetch_stream_request(shell::Invocation& inv) {
  auto task = [app = inv.app, reply = inv.reply, args = inv.args, command = inv.command] {
    auto request = request_arg<StreamRequest>(args, command, read_stream_request);
    if (!request) return reply->err(request.error());
    if (auto client = shared_http_client(); !client) return reply->err(client.error());
    // The flag is in place before the page has its answer, so a cancel the
    // page sends after that answer always finds the stream. A second stream
    // under a running one's id is refused: it would take the first's flag,
    // and the first could no longer be cancelled.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const std::string id = request.value().stream_id;
    {
      std::lock_guard l(stream_cancels().mu);
      if (!stream_cancels().by_id.emplace(id, cancel).second)
        return reply->err("a stream with the id " + id + " is already running");
    }
    auto forget = [id, cancel] {
      std::lock_guard l(stream_cancels().mu);
      auto it = stream_cancels().by_id.find(id);
      if (it != stream_cancels().by_id.end() && it->second == cancel) stream_cancels().by_id.erase(it);
    };
    // Data events carry lines, which join while the page is behind; past the
    // budget the transfer waits here for the page, or for a cancel.
    const std::string data_event = "stream-data-" + id;
    EventSink emit = [app, data_event, cancel](const std::string& event, const json& payload) {
      if (!valid_event_name(event)) return;
      if (event == data_event && payload.is_string()) {
        app->emit_lines(event, payload.get<std::string>());
        shell::App::wait_for_page(event, kStreamWaitingBudget, [&cancel] { return cancel->load(); });
        return;
      }
      // A cancelled stream's waiting lines are dropped before its last event.
      if (cancel->load()) shell::App::drop_waiting_lines(data_event);
      app->emit(event, payload);
    };
    // The stream waits until the reply is on its way, so the page has its
    // answer before the first event.
    auto go = std::make_shared<std::promise<void>>();
    auto started = go->get_future().share();
    auto st = shell::spawn_detached([request = std::move(request.value()), emit = std::move(emit), started, cancel, forget] {
      started.wait();
      if (auto st = HttpClient::fetch_stream(request, emit, cancel.get()); !st)
        std::fprintf(stderr, "Stream request error: %s\n", st.error().c_str());
      forget();
    });
    if (!st) {
      forget();
      return reply->err(st.error());
    }
    reply->ok(nullptr);
    go->set_value();
  };
  if (auto st = shell::WorkerPool::shared().submit(shell::guarded(inv.reply, inv.command, std::move(task))); !st)
    inv.reply->err(st.error());
}

void cancel_stream_request(shell::Invocation& inv) {
  auto id = shell::arg_string(inv, "streamId");
  if (!id) return inv.reply->err(id.error());
  std::shared_ptr<std::atomic<bool>> flag;
  {
    std::lock_guard l(stream_cancels().mu);
    auto it = stream_cancels().by_id.find(id.value());
    if (it != stream_cancels().by_id.end()) flag = it->second;
  }
  if (flag) flag->store(true);
  inv.reply->ok(flag != nullptr);
}

}  // namespace kestrix
