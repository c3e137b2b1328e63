// The updater plugin: reads the release manifest from the configured HTTPS
// endpoint, downloads the package for this platform with progress events,
// checks its minisign signature against the configured key and that the
// signature names the announced version and this platform, and replaces the
// program's executable. Nothing unverified is written over the program. A
// program that may not replace itself (installed by the package manager, or
// read-only) is told of new releases with their download address and
// downloads nothing.
#include <curl/curl.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>

#include "../paths.hpp"
#include "plugins.hpp"
#include "updater_core.hpp"

namespace shell::plugins {

namespace {

struct Pending {
  std::string version;
  std::string url;
  std::string signature;
  bool self_install = true;
  std::vector<std::uint8_t> bytes;  // once downloaded
  // Set by the cancel command: the running download ends at once.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
};

struct UpdaterState {
  std::mutex mu;
  std::map<std::int64_t, Pending> pending;
  std::int64_t next = 1;
};

UpdaterState& state() {
  static UpdaterState s;
  return s;
}

std::string platform_key() {
  struct utsname u;
  std::string arch = uname(&u) == 0 ? u.machine : "x86_64";
  return "linux-" + arch;
}

// The most a release manifest or a package may hold: a manifest is a few
// kilobytes, the program a few megabytes.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::size_t kMaxPackageBytes = 512u << 20;
// Every wait has an end: a check takes at most this long in all; any
// transfer fails when no byte arrives for kStallSeconds, and a package
// download when it brings less than kFloorBytesPerSecond on average over
// kFloorSeconds (at 1 KB/s a package of 100 MB would take a day).
constexpr long kCheckTimeoutMs = 30000;
constexpr long kStallSeconds = 30;
constexpr long kFloorSeconds = 60;
constexpr std::uint64_t kFloorBytesPerSecond = 10 * 1024;

struct Download {
  std::vector<std::uint8_t> body;
  std::function<void(size_t)> on_chunk;
  std::size_t limit = 0;
  bool too_large = false;
};

size_t on_data(char* p, size_t size, size_t n, void* ud) {
  auto* d = static_cast<Download*>(ud);
  if (d->body.size() + size * n > d->limit) {
    d->too_large = true;
    return 0;  // ends the transfer
  }
  d->body.insert(d->body.end(), p, p + size * n);
  if (d->on_chunk) d->on_chunk(size * n);
  return size * n;
}

// Watches a transfer from libcurl's progress callback (called about once a
// second even while nothing arrives): ends it when it is cancelled, when no
// byte came for kStallSeconds, or, with the floor on, when the bytes of the
// last kFloorSeconds average under kFloorBytesPerSecond.
struct TransferWatch {
  enum class End { None, Cancelled, Stalled, TooSlow };
  const std::atomic<bool>* cancelled = nullptr;
  bool floor = false;
  gint64 start_us = g_get_monotonic_time();
  gint64 last_byte_us = start_us;
  curl_off_t received = 0;
  std::deque<std::pair<gint64, curl_off_t>> samples;  // (time, bytes so far), the window's worth
  End end = End::None;
};

int on_progress(void* ud, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t) {
  auto* w = static_cast<TransferWatch*>(ud);
  gint64 now = g_get_monotonic_time();
  if (w->cancelled && w->cancelled->load()) {
    w->end = TransferWatch::End::Cancelled;
    return 1;
  }
  if (now_bytes > w->received) {
    w->received = now_bytes;
    w->last_byte_us = now;
  }
  if (now - w->last_byte_us >= kStallSeconds * G_USEC_PER_SEC) {
    w->end = TransferWatch::End::Stalled;
    return 1;
  }
  if (!w->floor) return 0;
  const gint64 window = kFloorSeconds * G_USEC_PER_SEC;
  w->samples.emplace_back(now, now_bytes);
  // Keep the newest sample that is a whole window old, and all after it.
  while (w->samples.size() >= 2 && now - w->samples[1].first >= window) w->samples.pop_front();
  const auto& [since, bytes_then] = w->samples.front();
  if (now - w->start_us >= window && now - since >= window) {
    double seconds = static_cast<double>(now - since) / G_USEC_PER_SEC;
    if (static_cast<double>(now_bytes - bytes_then) / seconds < static_cast<double>(kFloorBytesPerSecond)) {
      w->end = TransferWatch::End::TooSlow;
      return 1;
    }
  }
  return 0;
}

struct GetOptions {
  std::size_t limit = 0;
  json headers = json::object();
  long timeout_ms = 0;
  std::string ca_bundle;  // empty: the system's certificate authorities
  const std::atomic<bool>* cancelled = nullptr;
  bool rate_floor = false;
  std::function<void(std::optional<std::uint64_t>)> on_start;
  std::function<void(size_t)> on_chunk;
};

// A GET over HTTPS only (redirects included), ended as TransferWatch says
// or, with timeout_ms, when it takes longer in all. Certificate checks are
// always on; only a test entry point names other authorities to trust.
Result<std::vector<std::uint8_t>> https_get(const std::string& url, const GetOptions& o) {
  if (url.rfind("https://", 0) != 0) return Error{"the updater only talks to https:// addresses: " + url};
  CURL* c = curl_easy_init();
  if (!c) return Error{"cannot create an HTTP client"};
  Download d;
  d.limit = o.limit;
  TransferWatch watch;
  watch.cancelled = o.cancelled;
  watch.floor = o.rate_floor;
  bool started = false;
  d.on_chunk = [&](size_t n) {
    if (!started) {
      started = true;
      curl_off_t len = -1;
      curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      if (o.on_start) o.on_start(len >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(len)) : std::nullopt);
    }
    if (o.on_chunk) o.on_chunk(n);
  };
  curl_slist* list = nullptr;
  if (o.headers.is_object()) {
    for (const auto& [k, v] : o.headers.items()) {
      if (v.is_string()) list = curl_slist_append(list, (k + ": " + v.get<std::string>()).c_str());
    }
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.limit));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  if (o.timeout_ms > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "kestrix-updater");
  if (!o.ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, o.ca_bundle.c_str());
  CURLcode rc = curl_easy_perform(c);
  curl_off_t expected = -1;
  curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  if (d.too_large || rc == CURLE_FILESIZE_EXCEEDED) return Error{"update request failed: response too large (more than " + std::to_string(o.limit >> 10) + " KiB)"};
  switch (watch.end) {
    case TransferWatch::End::Cancelled:
      return Error{"the update download was cancelled"};
    case TransferWatch::End::Stalled:
      return Error{"update request failed: the update server sent nothing for " + std::to_string(kStallSeconds) + " seconds"};
    case TransferWatch::End::TooSlow:
      return Error{"update request failed: the download was slower than " + std::to_string(kFloorBytesPerSecond / 1024) +
                   " KB/s for " + std::to_string(kFloorSeconds) + " seconds"};
    case TransferWatch::End::None:
      break;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return Error{"update request failed: the update server did not finish within " + std::to_string(o.timeout_ms / 1000) + " seconds"};
  if (rc != CURLE_OK) return Error{std::string("update request failed: ") + curl_easy_strerror(rc)};
  if (expected >= 0 && static_cast<curl_off_t>(d.body.size()) != expected) return Error{"the download was cut short"};
  return std::move(d.body);
}

long timeout_arg(const Invocation& inv) {
  auto t = arg_or<std::int64_t>(inv, "timeout", 0);
  return t ? static_cast<long>(std::clamp<std::int64_t>(t.value(), 0, INT32_MAX)) : 0;
}

// The download, emitting "Started", "Progress" and "Finished" to the page as
// the event "updater://download/<rid>".
Status download(Invocation& inv, std::int64_t rid) {
  std::string url;
  std::shared_ptr<std::atomic<bool>> cancelled;
  {
    std::lock_guard l(state().mu);
    auto it = state().pending.find(rid);
    if (it == state().pending.end()) return Error{"no pending update with this id; check for updates first"};
    if (!it->second.self_install)
      return Error{"this copy of the program cannot replace itself: download the new version from its release page"};
    url = it->second.url;
    cancelled = it->second.cancelled;
    cancelled->store(false);
  }
  App* app = inv.app;
  std::string event = "updater://download/" + std::to_string(rid);
  // The package may be large and the line slow: no limit in all (unless the
  // caller sets one), only the stall limit and the rate floor.
  GetOptions o;
  o.limit = kMaxPackageBytes;
  o.headers = inv.args.value("headers", json::object());
  o.timeout_ms = timeout_arg(inv);
  o.ca_bundle = app->config().updater_ca_bundle;
  o.cancelled = cancelled.get();
  o.rate_floor = true;
  o.on_start = [&](std::optional<std::uint64_t> len) {
    app->emit(event, {{"event", "Started"}, {"data", {{"contentLength", len ? json(*len) : json(nullptr)}}}});
  };
  o.on_chunk = [&](size_t n) { app->emit(event, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
  auto body = https_get(url, o);
  if (!body) return Error{body.error()};
  app->emit(event, {{"event", "Finished"}});
  std::lock_guard l(state().mu);
  state().pending[rid].bytes = std::move(body.value());
  return {};
}

}  // namespace

Status install_pending_update(App& app, std::int64_t rid, const std::string& target) {
  Pending p;
  {
    std::lock_guard l(state().mu);
    auto it = state().pending.find(rid);
    if (it == state().pending.end() || it->second.bytes.empty()) return Error{"the update has not been downloaded"};
    p = it->second;
  }
  std::string configured = app.config().updater.value("pubkey", "");
  if (configured.empty()) return Error{"no update signing key is configured in this build"};
  auto key = updater::parse_public_key(configured);
  if (!key) return Error{key.error()};
  if (auto v = updater::verify_signature(p.bytes, p.signature, key.value()); !v) return v;
  // The signature must be for the release the manifest announced, built for
  // this machine: an older release or another platform's, signed with the
  // same key, is refused.
  std::string expected = updater::release_file_name(app.config().package_name, p.version, platform_key());
  auto named = updater::signed_file_name(p.signature);
  if (!named) return Error{"the update's signature does not name its release (" + expected + " was expected)"};
  if (*named != expected)
    return Error{"the update is signed as " + *named + ", not as the announced " + expected};
  return updater::replace_executable(target, p.bytes);
}

namespace {

Status install(App& app, std::int64_t rid) {
  // After an earlier install whose relaunch failed, the running file is gone
  // and the new one is at the plain path: that is the one to replace.
  auto exe = own_executable();
  if (!exe) return Error{"cannot find the program's executable"};
  return install_pending_update(app, rid, *exe);
}

// Whether this copy of the program may replace its own executable, worked
// out once per run (asking the package manager takes most of a second) and
// shared by every check and info call of this plugin.
class InstallModeOnce {
 public:
  bool may_replace_itself(const App& app) {
    std::call_once(once_, [&] {
      auto exe = own_executable();
      self_ = exe && updater::install_mode(*exe, app.config().package_name) == updater::InstallMode::Self;
    });
    return self_;
  }

 private:
  std::once_flag once_;
  bool self_ = false;
};

bool has_signing_key(const App& app) {
  std::string configured = app.config().updater.value("pubkey", "");
  return !configured.empty() && updater::parse_public_key(configured).ok();
}

Result<std::int64_t> rid_arg(const Invocation& inv) { return arg_int64(inv, "rid"); }

struct Release {
  std::string version, url, signature;
  json date, notes, manifest;
  json download;  // the address of the release's package for people, or null
};

// Reads the release manifest: nullopt when it offers nothing newer than
// `current`. Every field the update relies on must have its type, and the
// package must come over HTTPS; anything else is an error and nothing is
// kept.
Result<std::optional<Release>> read_manifest(const std::vector<std::uint8_t>& body, const std::string& current) {
  // The parser's own depth is bounded by the size limit's 1 MiB of
  // brackets, but printing and freeing recurse: refuse deep nesting first.
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char ch = static_cast<char>(body[i]);
    if (in_string) {
      if (ch == '\\') ++i;
      else if (ch == '"') in_string = false;
    } else if (ch == '"') in_string = true;
    else if (ch == '[' || ch == '{') deepest = std::max(deepest, ++depth);
    else if (ch == ']' || ch == '}') --depth;
  }
  if (deepest > 64) return Error{"the release manifest is not valid: nested too deeply"};
  json manifest = json::parse(body.begin(), body.end(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return Error{"the release manifest is not valid JSON"};
  auto bad = [](const std::string& what) { return Error{"the release manifest is not valid: " + what}; };
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return bad("\"version\" must be a text");
  auto remote = updater::parse_version(version->get<std::string>());
  auto mine = updater::parse_version(current);
  if (!remote || !mine) return Error{"the release manifest has no valid version: " + version->get<std::string>()};
  Release r;
  r.version = version->get<std::string>();
  for (const char* key : {"pub_date", "notes"}) {
    auto it = manifest.find(key);
    json value = nullptr;
    if (it != manifest.end() && !it->is_null()) {
      if (!it->is_string()) return bad(std::string("\"") + key + "\" must be a text");
      value = *it;
    }
    (std::string_view(key) == "notes" ? r.notes : r.date) = std::move(value);
  }
  if (updater::compare_versions(*remote, *mine) <= 0) return std::optional<Release>();
  // Only this platform's own entry counts: a release without one offers
  // nothing to this machine.
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || platforms->is_null()) return std::optional<Release>();
  if (!platforms->is_object()) return bad("\"platforms\" must be an object");
  auto entry = platforms->find(platform_key());
  if (entry == platforms->end()) return std::optional<Release>();
  if (!entry->is_object()) return bad("the entry for " + platform_key() + " must be an object");
  const json* target = &*entry;
  if (auto deb = target->find("deb"); deb != target->end() && !deb->is_null()) {
    if (!deb->is_string()) return bad("\"deb\" must be a text");
    if (deb->get<std::string>().rfind("https://", 0) != 0) return bad("the download address is not https://: " + deb->get<std::string>());
    r.download = *deb;
  }
  auto url = target->find("url");
  auto signature = target->find("signature");
  if (url == target->end() && signature == target->end())
    return Error{"the release manifest has no package for " + platform_key()};
  if (url == target->end() || !url->is_string()) return bad("\"url\" must be a text");
  if (signature == target->end() || !signature->is_string()) return bad("\"signature\" must be a text");
  r.url = url->get<std::string>();
  r.signature = signature->get<std::string>();
  if (r.url.empty() || r.signature.empty()) return Error{"the release manifest has no package for " + platform_key()};
  if (r.url.rfind("https://", 0) != 0) return bad("the package address is not https://: " + r.url);
  r.manifest = std::move(manifest);
  return std::optional<Release>(std::move(r));
}

}  // namespace

Plugin updater() {
  Plugin p;
  p.name = "updater";
  auto& c = p.commands;
  auto mode = std::make_shared<InstallModeOnce>();
  c["plugin:updater|check"] = [mode](Invocation& inv) {
    json endpoints = inv.app->config().updater.value("endpoints", json::array());
    if (!endpoints.is_array() || endpoints.empty() || !endpoints[0].is_string())
      return inv.reply->err("no update endpoint is configured");
    std::string endpoint = endpoints[0].get<std::string>();
    auto timeout = arg_or<std::int64_t>(inv, "timeout", 0);
    if (!timeout) return inv.reply->err(timeout.error());
    run_detached(inv, [inv, endpoint, mode]() mutable {
      GetOptions o;
      o.limit = kMaxManifestBytes;
      o.headers = inv.args.value("headers", json::object());
      o.timeout_ms = timeout_arg(inv) > 0 ? timeout_arg(inv) : kCheckTimeoutMs;
      o.ca_bundle = inv.app->config().updater_ca_bundle;
      auto body = https_get(endpoint, o);
      if (!body) return inv.reply->err(body.error());
      auto release = read_manifest(body.value(), inv.app->config().version);
      if (!release) return inv.reply->err(release.error());
      if (!release.value()) return inv.reply->ok(nullptr);
      Release& r = *release.value();
      bool self_install = mode->may_replace_itself(*inv.app);
      std::int64_t rid;
      {
        std::lock_guard l(state().mu);
        rid = state().next++;
        state().pending[rid] = Pending{r.version, r.url, r.signature, self_install, {}};
      }
      inv.reply->ok({{"rid", rid},
                     {"currentVersion", inv.app->config().version},
                     {"version", r.version},
                     {"date", r.date},
                     {"body", r.notes},
                     {"selfInstall", self_install},
                     {"downloadUrl", r.download},
                     {"rawJson", std::move(r.manifest)}});
    });
  };
  // What the page shows before any check: whether this build can verify
  // updates at all and whether it may replace itself.
  c["plugin:updater|info"] = [mode](Invocation& inv) {
    run_detached(inv, [inv, mode]() mutable {
      inv.reply->ok({{"hasKey", has_signing_key(*inv.app)}, {"selfInstall", mode->may_replace_itself(*inv.app)}});
    });
  };
  // Ends the running download of this update at once; its call fails with
  // "cancelled". Answers whether the update is known.
  c["plugin:updater|cancel"] = [](Invocation& inv) {
    auto rid = rid_arg(inv);
    if (!rid) return inv.reply->err(rid.error());
    std::lock_guard l(state().mu);
    auto it = state().pending.find(rid.value());
    if (it == state().pending.end()) return inv.reply->ok(false);
    it->second.cancelled->store(true);
    inv.reply->ok(true);
  };
  c["plugin:updater|download"] = [](Invocation& inv) {
    auto rid = rid_arg(inv);
    if (!rid) return inv.reply->err(rid.error());
    run_detached(inv, [inv, rid = rid.value()]() mutable { reply_status(inv, download(inv, rid)); });
  };
  c["plugin:updater|install"] = [](Invocation& inv) {
    auto rid = rid_arg(inv);
    if (!rid) return inv.reply->err(rid.error());
    run_detached(inv, [inv, rid = rid.value()]() mutable { reply_status(inv, install(*inv.app, rid)); });
  };
  c["plugin:updater|download_and_install"] = [](Invocation& inv) {
    auto rid = rid_arg(inv);
    if (!rid) return inv.reply->err(rid.error());
    run_detached(inv, [inv, rid = rid.value()]() mutable {
      auto st = download(inv, rid);
      if (st) st = install(*inv.app, rid);
      reply_status(inv, st);
    });
  };
  return p;
}

}  // namespace shell::plugins
