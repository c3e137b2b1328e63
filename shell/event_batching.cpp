// Events to the pages, batched into one script per batch.
#include <deque>
#include <mutex>

#include "app_internal.hpp"

namespace shell {

namespace {

// Events on their way to the pages, in the order they were emitted. A stream
// can emit thousands of events a second, and each script evaluation costs the
// main thread and the web process far more than the event it carries. So the
// events go out in batches, one script per batch, with at most two batches on
// their way to the page at once: while the page is busy, events pile up into
// the next batch instead of into a queue of scripts. A batch is at most
// kMaxBatchScript long, so the page runs each in a short task and draws its
// frames between them, however far behind a fast stream it is.
struct EventQueue {
  std::mutex mu;
  std::deque<std::pair<App*, std::string>> messages;  // JS string literals
  bool scheduled = false;  // a delivery is posted to the main thread
  int in_flight = 0;       // scripts sent and not yet run
};

EventQueue& event_queue() {
  static EventQueue* queue = new EventQueue();  // outlives threads still emitting at exit
  return *queue;
}

constexpr std::size_t kMaxBatchScript = 256 << 10;
// Two batches may be on their way at once, so one can be sent while the page
// runs the other.
constexpr int kMaxInFlight = 2;

void deliver_queued_events();

void batch_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(v);
  if (error) g_error_free(error);
  bool more;
  {
    std::lock_guard lock(event_queue().mu);
    --event_queue().in_flight;
    more = event_queue().in_flight < kMaxInFlight && !event_queue().messages.empty() && !event_queue().scheduled;
  }
  if (more) deliver_queued_events();
}

// Main thread: sends what is queued, one batch per script, while fewer than
// two batches are on their way; batch_done sends the rest. Each event is
// handed to the page's dispatcher on its own, as a script of its own would,
// so one failing handler cannot cost the events after it.
void deliver_queued_events() {
  for (;;) {
    std::vector<std::pair<App*, std::string>> messages;
    {
      std::lock_guard lock(event_queue().mu);
      EventQueue& q = event_queue();
      q.scheduled = false;
      if (q.in_flight >= kMaxInFlight || q.messages.empty()) return;
      // One page's events, up to the batch's length (a longer event goes alone).
      App* target = q.messages.front().first;
      std::size_t size = 0;
      while (!q.messages.empty() && q.messages.front().first == target &&
             (messages.empty() || size + q.messages.front().second.size() <= kMaxBatchScript)) {
        size += q.messages.front().second.size();
        messages.push_back(std::move(q.messages.front()));
        q.messages.pop_front();
      }
    }
    std::string script = "(()=>{const f=m=>{try{const d=window.__kestrix_event;d&&d(m)}catch(e){console.error(e)}};";
    for (const auto& [app, literal] : messages) {
      script += "f(";
      script += literal;
      script += ");";
    }
    script += "})()";
    for (WebKitWebView* view : AppAccess::bridge_views(messages.front().first)) {
      {
        std::lock_guard lock(event_queue().mu);
        ++event_queue().in_flight;
      }
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, batch_done, nullptr);
    }
  }
}

}  // namespace

void App::emit(const std::string& event, const json& payload) {
  if (builder_.on_emit_) builder_.on_emit_(event, payload);
  json msg{{"event", event}, {"payload", payload}};
  // The message travels as a JS string literal, which JSON text of a string is.
  std::string literal = json(msg.dump(-1, ' ', false, json::error_handler_t::replace)).dump();
  bool post;
  {
    std::lock_guard lock(event_queue().mu);
    EventQueue& q = event_queue();
    q.messages.emplace_back(this, std::move(literal));
    post = !q.scheduled && q.in_flight < kMaxInFlight;
    if (post) q.scheduled = true;
  }
  if (post) post_main(deliver_queued_events);
}

}  // namespace shell
