/*
 * Runs a page's HTTP request as separate commands tied together by a numeric id. `fetch` parses
 * and scope-checks the request and stores it under a new id; `fetch_send` performs it on the
 * worker pool, answers with status and headers, and keeps the response; `fetch_read_body` hands
 * over the body and drops the entry, as `fetch_cancel` does at any point. The commands share one
 * mutex-guarded table, which is not locked while the network exchange runs.
 */
#include "http_plugin.hpp"

#include <map>
#include <mutex>

#include "../shell/scope.hpp"
#include "../shell/worker_pool.hpp"
#include "http_client.hpp"

namespace kestrix {

namespace {

// `response` stays empty until `fetch_send` has completed the exchange, which is how
// `fetch_read_body` tells a finished request from a pending one.
struct Exchange {
  FetchRequest request;
  std::optional<FetchResponse> response;
};

// `mu` guards both the map and the counter, since worker threads store responses here. Ids start
// at 1 and are not reused after an entry is erased.
struct Exchanges {
  std::mutex mu;
  std::map<std::int64_t, Exchange> by_rid;
  std::int64_t next = 1;
};

Exchanges& exchanges() {
  static Exchanges e;
  return e;
}

shell::Result<std::int64_t> rid_arg(const shell::Invocation& inv) { return shell::arg_int64(inv, "rid"); }

// {"method", "url", "headers": [[name, value], ...] or {name: value}, "data": [bytes] or text}
shell::Result<FetchRequest> read_config(const shell::json& cfg) {
  if (!cfg.is_object()) return shell::Error{"invalid args `clientConfig` for command `fetch`: expected an object"};
  FetchRequest r;
  auto text = [&](const char* key, const char* fallback) -> shell::Result<std::string> {
    auto it = cfg.find(key);
    // A missing key and an explicit null both take the fallback, so an absent url becomes empty
    // text and is rejected below.
    if (it == cfg.end() || it->is_null()) return std::string(fallback);
    if (!it->is_string())
      return shell::Error{std::string("invalid args `clientConfig` for command `fetch`: `") + key + "` must be a string"};
    return it->get<std::string>();
  };
  auto url = text("url", "");
  if (!url) return shell::Error{url.error()};
  r.url = url.value();
  if (r.url.empty()) return shell::Error{"invalid args `clientConfig` for command `fetch`: missing url"};
  auto method = text("method", "GET");
  if (!method) return shell::Error{method.error()};
  r.method = method.value();
  const auto headers = cfg.value("headers", shell::json::array());
  // The array form can repeat a header name and keeps the order given. In either form, entries
  // that are not text are skipped without an error.
  if (headers.is_array()) {
    for (const auto& h : headers) {
      if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string()) r.headers.emplace_back(h[0], h[1]);
    }
  } else if (headers.is_object()) {
    for (const auto& [k, v] : headers.items()) {
      if (v.is_string()) r.headers.emplace_back(k, v.get<std::string>());
    }
  }
  // Absent or null data leaves the body unset, whereas empty text or an empty array sets a body of
  // zero length.
  const auto data = cfg.value("data", shell::json(nullptr));
  if (data.is_string()) {
    r.body = data.get<std::string>();
  } else if (data.is_array()) {
    std::string body;
    for (const auto& b : data) {
      if (!b.is_number_integer())
        return shell::Error{"invalid args `clientConfig` for command `fetch`: `data` must hold byte values"};
      // Only the low eight bits are kept: 65 gives 'A', 256 gives 0 and -1 gives 255.
      body.push_back(static_cast<char>(b.get<std::int64_t>() & 0xff));
    }
    r.body = std::move(body);
  }
  if (auto t = cfg.find("connectTimeout"); t != cfg.end() && t->is_number_unsigned()) r.timeout = t->get<std::uint64_t>();
  return r;
}

}  // namespace

shell::Plugin http_plugin() {
  shell::Plugin p;
  p.name = "http";
  auto& c = p.commands;
  c["plugin:http|fetch"] = [](shell::Invocation& inv) {
    auto request = read_config(inv.args.value("clientConfig", shell::json(nullptr)));
    if (!request) return inv.reply->err(request.error());
    auto scope = inv.app->package().grants.scope_for(inv.command);
    // A deny match wins over an allow match. The check comes before an id is handed out, so
    // `fetch_send` finds only URLs that passed it.
    if (!shell::url_in_scope(request.value().url, scope.allow) || shell::url_in_scope(request.value().url, scope.deny))
      return inv.reply->err("url not allowed on the configured scope: " + request.value().url);
    std::lock_guard l(exchanges().mu);
    std::int64_t rid = exchanges().next++;
    exchanges().by_rid[rid] = Exchange{std::move(request.value()), std::nullopt};
    inv.reply->ok(rid);
  };
  c["plugin:http|fetch_send"] = [](shell::Invocation& inv) {
    auto rid = rid_arg(inv);
    if (!rid) return inv.reply->err(rid.error());
    FetchRequest request;
    {
      std::lock_guard l(exchanges().mu);
      auto it = exchanges().by_rid.find(rid.value());
      if (it == exchanges().by_rid.end()) return inv.reply->err("no request with this id");
      // Copied rather than moved or referenced, because the entry stays in the table and may be
      // erased once the lock is released.
      request = it->second.request;
    }
    auto task = [reply = inv.reply, rid = rid.value(), request = std::move(request)] {
      auto client = shared_http_client();
      if (!client) return reply->err(client.error());
      auto response = client.value()->fetch(request);
      if (!response) return reply->err(response.error());
      shell::json headers = shell::json::array();
      for (const auto& [k, v] : response.value().headers) headers.push_back({k, v});
      shell::json meta = {{"status", response.value().status},
                          {"statusText", response.value().status_text},
                          {"url", response.value().url},
                          {"headers", headers},
                          {"rid", rid}};
      {
        std::lock_guard l(exchanges().mu);
        // Looked up afresh because `fetch_cancel` may have erased the entry during the exchange.
        // Cancelling does not interrupt the transfer; its result is dropped here.
        auto it = exchanges().by_rid.find(rid);
        if (it == exchanges().by_rid.end()) return reply->err("the request was cancelled");
        it->second.response = std::move(response.value());
      }
      reply->ok(std::move(meta));
    };
    if (auto st = shell::WorkerPool::shared().submit(std::move(task)); !st) inv.reply->err(st.error());
  };
  c["plugin:http|fetch_read_body"] = [](shell::Invocation& inv) {
    auto rid = rid_arg(inv);
    if (!rid) return inv.reply->err(rid.error());
    std::lock_guard l(exchanges().mu);
    auto it = exchanges().by_rid.find(rid.value());
    if (it == exchanges().by_rid.end() || !it->second.response) return inv.reply->err("no response with this id");
    const std::string& body = it->second.response->body;
    // `body` refers into the entry, so the reply is made before the erase and under the lock. A
    // second read of the same id gets the error above.
    inv.reply->ok(base64(body));
    exchanges().by_rid.erase(it);
  };
  c["plugin:http|fetch_cancel"] = [](shell::Invocation& inv) {
    auto rid = rid_arg(inv);
    if (!rid) return inv.reply->err(rid.error());
    std::lock_guard l(exchanges().mu);
    // Erasing an unknown id does nothing, so cancelling twice or after the body was read still
    // succeeds.
    exchanges().by_rid.erase(rid.value());
    inv.reply->ok(nullptr);
  };
  return p;
}

}  // namespace kestrix
