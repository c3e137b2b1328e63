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

// Replies travel two ways. A short one is the script message's own reply. A
// long one (over kInlineReplyLimit bytes) goes to the page as the argument
// of a call of `window.__kestrix_reply(id, text)`, and the message's reply
// only names it ({"deferred":"<id>"}); the page matches the two, whichever
// comes first.
//
// Why: the web engine copies a message's reply through a script context of
// its own in this process, and lets that context go after some idle seconds.
// Tearing it down after it held a reply of many megabytes crashed the program
// in the engine's string table (seen with WebKitGTK 2.50 on the list of a
// large model library, then a quiet spell). A call's arguments are handed
// over as plain data and never touch a script context here, as the events
// already are.
constexpr std::size_t kInlineReplyLimit = 32 << 10;

std::atomic<std::uint64_t> next_deferred_reply{1};

constexpr const char* kDeliverReply = "const r = window.__kestrix_reply; if (r) r(id, text);";

// Short replies are made in a script context of the bridge's own, kept for
// the program's life: a reply never holds a reference to the context its
// message came in, which the engine lets go when it is idle.
JSCContext* reply_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

// Answers exactly once: with ok, with err, or, when neither was called, with
// an error when the last holder lets it go.
class ScriptReply final : public Reply {
 public:
  ScriptReply(WebKitScriptMessageReply* r, WebKitWebView* view)
      : reply_(webkit_script_message_reply_ref(r)), view_(WEBKIT_WEB_VIEW(g_object_ref(view))) {}
  ~ScriptReply() override {
    if (!answered_.exchange(true)) send(envelope_err("command produced no reply"));
  }
  void ok(json value) override {
    if (!answered_.exchange(true)) send(envelope_ok(value));
  }
  void err(std::string text) override {
    if (!answered_.exchange(true)) send(envelope_err(text));
  }

 private:
  // Hands the message's reply and the view over to the main thread, which
  // lets go of both once the answer is sent.
  void send(std::string text) {
    App::post_main([r = reply_, view = view_, text = std::move(text)]() mutable {
      if (text.size() > kInlineReplyLimit) {
        const std::string id = std::to_string(next_deferred_reply++);
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "id", g_variant_new_string(id.c_str()));
        g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
        std::string().swap(text);
        webkit_web_view_call_async_javascript_function(view, kDeliverReply, -1, g_variant_builder_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
        text = "{\"deferred\":\"" + id + "\"}";
      }
      JSCValue* v = jsc_value_new_string(reply_context(), text.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(view);
    });
  }
  WebKitScriptMessageReply* reply_;
  WebKitWebView* view_;
  std::atomic<bool> answered_{false};
};

// ---- per-window glue ------------------------------------------------------

// Copying, comparing, printing and freeing parsed JSON all recurse, so a
// message nested a hundred thousand levels deep would overflow the stack.
// Nothing the page sends needs more than a few levels; this many is plenty.
constexpr int kMaxNesting = 256;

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
  auto r = std::make_shared<ScriptReply>(reply, glue->window->view());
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
