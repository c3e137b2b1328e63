// Events to the pages, batched into one call of the page's dispatcher per batch.
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "app_internal.hpp"

namespace shell {

namespace {

// An event waiting for its page: the JSON text of its message, or, for lines
// of text, the event's name and its lines, which later lines of the same
// event join until it is sent.
struct Queued {
  App* app;
  std::string message;
  std::string lines_event;  // empty unless the payload is lines
  std::string lines;
  std::size_t size() const { return lines_event.empty() ? message.size() : lines.size() + lines_event.size(); }
};

// Lines joined into one waiting event stop joining at this length.
constexpr std::size_t kMaxJoinedLines = 256 << 10;

// Valid UTF-8 with every control character escaped, as a GVariant string must be.
std::string message_text(const std::string& event, const json& payload) {
  json msg{{"event", event}, {"payload", payload}};
  return msg.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The page's side of a batch: the messages arrive as the function's argument
// (an object of strings named "0", "1" and so on, as arguments cannot be
// arrays), never as text of the script, so the script is one and the same
// for every batch. The engine then compiles it once, instead of parsing each
// batch's data as code and keeping the last batches' code (and their data)
// cached.
constexpr const char* kDispatchBatch =
    "for (let i = 0; i in messages; i++) { try { const d = window.__kestrix_event; d && d(messages[i]); } catch (e) { console.error(e); } }";

// Events on their way to the pages, in the order they were emitted. A stream
// can emit thousands of events a second, and each call into the page costs the
// main thread and the web process far more than the event it carries. So the
// events go out in batches, one call per batch, with at most two batches on
// their way to the page at once: while the page is busy, events pile up into
// the next batch instead of into a queue of calls. A batch is at most
// kMaxBatchBytes long, so the page runs each in a short task and draws its
// frames between them, however far behind a fast stream it is.
struct EventQueue {
  std::mutex mu;
  std::deque<Queued> messages;
  // Bytes of lines waiting, per lines event, and a signal when they shrink:
  // a stream's transfer waits on it while its page is behind.
  std::unordered_map<std::string, std::size_t> waiting_lines;
  std::condition_variable drained;
  bool scheduled = false;  // a delivery is posted to the main thread
  int in_flight = 0;       // scripts sent and not yet run
};

EventQueue& event_queue() {
  static EventQueue* queue = new EventQueue();  // outlives threads still emitting at exit
  return *queue;
}

constexpr std::size_t kMaxBatchBytes = 256 << 10;
// Two batches may be on their way at once, so one can be sent while the page
// runs the other.
constexpr int kMaxInFlight = 2;

void deliver_queued_events();

// Takes a lines event that leaves the queue off its event's waiting bytes.
void forget_waiting(EventQueue& q, const Queued& m) {
  if (m.lines_event.empty()) return;
  auto it = q.waiting_lines.find(m.lines_event);
  if (it == q.waiting_lines.end()) return;
  it->second -= std::min(it->second, m.lines.size());
  if (it->second == 0) q.waiting_lines.erase(it);
}

void batch_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(v);
  if (error) g_error_free(error);
  bool more;
  {
    std::lock_guard lock(event_queue().mu);
    --event_queue().in_flight;
    more = event_queue().in_flight < kMaxInFlight && !event_queue().messages.empty() && !event_queue().scheduled;
  }
  if (more) deliver_queued_events();
}

// Main thread: sends what is queued, one batch per call, while fewer than
// two batches are on their way; batch_done sends the rest. Each event is
// handed to the page's dispatcher on its own, so one failing handler cannot
// cost the events after it.
void deliver_queued_events() {
  for (;;) {
    std::vector<Queued> messages;
    {
      std::lock_guard lock(event_queue().mu);
      EventQueue& q = event_queue();
      q.scheduled = false;
      if (q.in_flight >= kMaxInFlight || q.messages.empty()) return;
      // One page's events, up to the batch's length (a longer event goes alone).
      App* target = q.messages.front().app;
      std::size_t size = 0;
      while (!q.messages.empty() && q.messages.front().app == target &&
             (messages.empty() || size + q.messages.front().size() <= kMaxBatchBytes)) {
        size += q.messages.front().size();
        forget_waiting(q, q.messages.front());
        messages.push_back(std::move(q.messages.front()));
        q.messages.pop_front();
      }
    }
    event_queue().drained.notify_all();
    GVariantBuilder texts;
    g_variant_builder_init(&texts, G_VARIANT_TYPE_VARDICT);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const Queued& m = messages[i];
      const std::string text = m.lines_event.empty() ? m.message : message_text(m.lines_event, m.lines);
      g_variant_builder_add(&texts, "{sv}", std::to_string(i).c_str(), g_variant_new_string(text.c_str()));
    }
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "messages", g_variant_builder_end(&texts));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    for (WebKitWebView* view : AppAccess::bridge_views(messages.front().app)) {
      {
        std::lock_guard lock(event_queue().mu);
        ++event_queue().in_flight;
      }
      webkit_web_view_call_async_javascript_function(view, kDispatchBatch, -1, arguments, nullptr, nullptr, nullptr, batch_done,
                                                     nullptr);
    }
    g_variant_unref(arguments);
  }
}

}  // namespace

namespace {

void enqueue(Queued message, bool join) {
  bool post;
  {
    std::lock_guard lock(event_queue().mu);
    EventQueue& q = event_queue();
    Queued* last = q.messages.empty() ? nullptr : &q.messages.back();
    if (join && last && last->app == message.app && last->lines_event == message.lines_event &&
        last->lines.size() + message.lines.size() < kMaxJoinedLines) {
      q.waiting_lines[message.lines_event] += message.lines.size() + 1;
      last->lines += '\n';
      last->lines += message.lines;
    } else {
      if (!message.lines_event.empty()) q.waiting_lines[message.lines_event] += message.lines.size();
      q.messages.push_back(std::move(message));
    }
    post = !q.scheduled && q.in_flight < kMaxInFlight;
    if (post) q.scheduled = true;
  }
  if (post) App::post_main(deliver_queued_events);
}

}  // namespace

void App::emit(const std::string& event, const json& payload) {
  if (builder_.on_emit_) builder_.on_emit_(event, payload);
  enqueue(Queued{this, message_text(event, payload), {}, {}}, false);
}

void App::emit_lines(const std::string& event, std::string lines) {
  if (builder_.on_emit_) builder_.on_emit_(event, json(lines));
  enqueue(Queued{this, {}, event, std::move(lines)}, true);
}

std::size_t App::lines_waiting(const std::string& event) {
  std::lock_guard lock(event_queue().mu);
  auto it = event_queue().waiting_lines.find(event);
  return it == event_queue().waiting_lines.end() ? 0 : it->second;
}

bool App::wait_for_page(const std::string& event, std::size_t budget, const std::function<bool()>& stop) {
  std::unique_lock lock(event_queue().mu);
  EventQueue& q = event_queue();
  for (;;) {
    auto it = q.waiting_lines.find(event);
    if (it == q.waiting_lines.end() || it->second <= budget) return true;
    if (stop()) return false;
    q.drained.wait_for(lock, std::chrono::milliseconds(100));
  }
}

void App::drop_waiting_lines(const std::string& event) {
  std::size_t dropped = 0;
  {
    std::lock_guard lock(event_queue().mu);
    EventQueue& q = event_queue();
    std::erase_if(q.messages, [&](const Queued& m) {
      if (m.lines_event != event) return false;
      dropped += m.lines.size();
      return true;
    });
    q.waiting_lines.erase(event);
    // Shrinks the deque's own blocks too.
    if (q.messages.empty()) std::deque<Queued>().swap(q.messages);
  }
  event_queue().drained.notify_all();
  // Freed blocks of a large backlog go back to the system, not only to the
  // allocator's free lists.
  if (dropped > (1u << 20)) malloc_trim(0);
}

}  // namespace shell
