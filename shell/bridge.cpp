// The command bridge: parsing a page's call, the reply that carries the
// answer back, and the dispatch through the capability check.
#include <atomic>
#include <set>

#include "app_internal.hpp"

namespace shell {

namespace {

// ---- replies -------------------------------------------------------------

// Serialises the reply envelope the page's client reads: {"ok":true,"value":v}
// or {"ok":false,"error":"text"}.
// The value is written straight into the envelope: a large reply (a relay
// body) is never copied into a second JSON value first.
std::string envelope_ok(const json& v) {
  return "{\"ok\":true,\"value\":" + v.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}
std::string envelope_err(const std::string& e) { return json{{"ok", false}, {"error", e}}.dump(-1, ' ', false, json::error_handler_t::replace); }

// Replies travel to the page as the argument of a call of
// `window.__kestrix_reply(id, text)`, the path the events take. The page's
// client names each call ("id" beside "cmd" and "args") and waits for the
// call with that name; the script message's own reply is left to the engine,
// which answers it with undefined.
//
// Why: a value given to the message's own reply is copied through script
// contexts of the engine in this process. Tearing such a context down after
// it held a reply of many megabytes crashed the program in the engine's
// string table, and a value made in a context of our own (another script VM)
// corrupted the engine's heap under load. A call's arguments are handed over
// as plain data and never touch a script context here.
//
// A caller that names no call (a script of its own that posts a message)
// gets its answer on the message's reply, made in the message's own context;
// a long one (over kInlineReplyLimit bytes) goes through the call all the
// same, under a name the shell chose, and the message's reply only names it:
// {"deferred":"<id>"}.
constexpr std::size_t kInlineReplyLimit = 32 << 10;

std::atomic<std::uint64_t> next_deferred_reply{1};

constexpr const char* kDeliverReply = "const r = window.__kestrix_reply; if (r) r(id, text);";

void deliver_by_call(WebKitWebView* view, const std::string& id, const std::string& text) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view, kDeliverReply, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// Answers exactly once: with ok, with err, or, when neither was called, with
// an error when the last holder lets it go.
class ScriptReply final : public Reply {
 public:
  ScriptReply(WebKitScriptMessageReply* r, WebKitWebView* view, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(r)),
        view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    if (!answered_.exchange(true)) send(envelope_err("command produced no reply"));
  }
  void ok(json value) override {
    if (!answered_.exchange(true)) send(envelope_ok(value));
  }
  void err(std::string text) override {
    if (!answered_.exchange(true)) send(envelope_err(text));
  }
  // The name the page gave its call; set on the main thread, before the
  // command runs. Such a reply needs no script context: the message's one is
  // let go here, while the engine still holds it, so no reply of ours is
  // ever the one that ends it.
  void set_call_id(std::string id) {
    call_id_ = std::move(id);
    g_clear_object(&context_);
  }

 private:
  // Hands the message's reply, the view and the context over to the main
  // thread, which lets go of them once the answer is sent.
  void send(std::string text) {
    App::post_main([r = reply_, view = view_, context = context_, call_id = call_id_, text = std::move(text)]() mutable {
      if (!call_id.empty()) {
        deliver_by_call(view, call_id, text);
      } else {
        if (text.size() > kInlineReplyLimit) {
          const std::string id = "n" + std::to_string(next_deferred_reply++);
          deliver_by_call(view, id, text);
          text = "{\"deferred\":\"" + id + "\"}";
        }
        JSCValue* v = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(r, v);
        g_object_unref(v);
      }
      webkit_script_message_reply_unref(r);
      if (context) g_object_unref(context);
      g_object_unref(view);
    });
  }
  WebKitScriptMessageReply* reply_;
  WebKitWebView* view_;
  JSCContext* context_;
  std::string call_id_;
  std::atomic<bool> answered_{false};
};

// ---- per-window glue ------------------------------------------------------

// Copying, comparing, printing and freeing parsed JSON all recurse, so a
// message nested a hundred thousand levels deep would overflow the stack.
// Nothing the page sends needs more than a few levels; this many is plenty.
constexpr int kMaxNesting = 256;

// A call's name only tells its reply apart from the others in flight.
constexpr std::size_t kMaxCallIdLength = 64;

// True when the JSON text opens more than `limit` arrays or objects inside
// each other (brackets inside strings do not count).
bool nesting_depth_exceeds(const char* text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (in_string) {
      if (c == '\\' && p[1]) ++p;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* glue = static_cast<WindowGlue*>(data);
  auto r = std::make_shared<ScriptReply>(reply, glue->window->view(), jsc_value_get_context(value));
  Invocation inv;
  inv.app = glue->app;
  inv.reply = r;
  inv.origin.window_label = glue->window->label();
  inv.origin.local = is_local_uri(webkit_web_view_get_uri(glue->window->view()));
  if (!jsc_value_is_string(value)) {
    r->err("invalid command call: expected a JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  if (nesting_depth_exceeds(text, kMaxNesting)) {
    g_free(text);
    r->err("invalid command call: nested deeper than " + std::to_string(kMaxNesting) + " levels");
    return TRUE;
  }
  // Keys seen per open object, so a key given twice is refused instead of
  // silently keeping the last value.
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  json msg = json::parse(
      text,
      [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        else if (event == json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        else if (event == json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
                 duplicate.empty())
          duplicate = parsed.get<std::string>();
        return true;
      },
      false);
  g_free(text);
  if (!duplicate.empty() && !msg.is_discarded()) {
    r->err("invalid command call: duplicate field `" + duplicate + "`");
    return TRUE;
  }
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    r->err("invalid command call: malformed JSON");
    return TRUE;
  }
  if (msg.contains("id")) {
    const json& id = msg["id"];
    if (!id.is_string() || id.get_ref<const std::string&>().empty() || id.get_ref<const std::string&>().size() > kMaxCallIdLength) {
      r->err("invalid command call: `id` must be a text of 1 to " + std::to_string(kMaxCallIdLength) + " characters");
      return TRUE;
    }
    r->set_call_id(id.get<std::string>());
  }
  inv.command = msg["cmd"].get<std::string>();
  inv.args = msg.value("args", json::object());
  if (inv.args.is_null()) inv.args = json::object();
  if (!inv.args.is_object()) {
    r->err("invalid args for command " + inv.command + ": expected an object");
    return TRUE;
  }
  glue->app->dispatch(std::move(inv));
  return TRUE;
}

void App::dispatch(Invocation inv) {
  auto reply = inv.reply;
  if (inv.args.is_null()) inv.args = json::object();
  try {
    if (!plugin_group(inv.command).empty()) {
      if (!package_.grants.allows(inv.command, inv.origin)) return reply->err(acl_refusal(inv.command));
      auto it = plugin_commands_.find(inv.command);
      if (it == plugin_commands_.end()) return reply->err(unknown_command(inv.command));
      it->second(inv);
      return;
    }
    // The program's own commands answer only the window "main" at the local
    // origin.
    if (inv.origin.window_label != "main" || !inv.origin.local) return reply->err(acl_refusal(inv.command));
    if (!builder_.invoke_ || !builder_.invoke_(inv)) reply->err(unknown_command(inv.command));
  } catch (const std::exception& e) {
    reply->err(std::string("command ") + inv.command + " failed: " + e.what());
  } catch (...) {
    reply->err(std::string("command ") + inv.command + " failed");
  }
}

}  // namespace shell
