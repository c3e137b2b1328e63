// The settings-store plugin: JSON files in the program's data folder, one
// instance per file, saved shortly after each change.
#include <glib.h>

#include <algorithm>
#include <filesystem>

#include "../paths.hpp"
#include "plugins.hpp"

namespace shell::plugins {

namespace {

// One entry per file the page has loaded. A timer of 0 means that no automatic save is waiting,
// and schedule_save relies on this to tell a first change from a later one.
struct OpenStore {
  std::shared_ptr<Store> store;
  unsigned auto_save_ms = 100;  // 0: no automatic saving
  guint timer = 0;
  gint64 first_change_us = 0;  // monotonic time of the first unsaved change
};

// Changes that keep coming still reach the disk this soon after the first.
constexpr gint64 kMaxSaveDelayMs = 1000;

// Resource ids of the page's open stores; main thread only.
struct StoreTable {
  std::map<std::int64_t, OpenStore> by_rid;
  // Ids start at 1 and are not handed out twice.
  std::int64_t next = 1;
};

StoreTable& table() {
  static StoreTable t;
  return t;
}

// A store path names a file inside the data folder.
Result<std::string> store_path(App& app, const std::string& rel) {
  if (rel.empty() || rel.find('\0') != std::string::npos) return Error{"invalid store path"};
  std::filesystem::path p(rel);
  if (p.is_absolute()) return Error{"store path must be relative to the data folder: " + rel};
  // Any ".." part is refused before normalizing, so "a/../b.json" fails as well.
  for (const auto& part : p) {
    if (part == "..") return Error{"store path must stay inside the data folder: " + rel};
  }
  // Normalizing makes "./a.json" and "a.json" the same path, so both spellings lead to the same
  // store.
  return app_dir(AppDir::Data, app.config().identifier) + "/" + p.lexically_normal().string();
}

// Call this after changing the store, on the main thread. It replaces a waiting timer with a new
// one and keeps the time of the first unsaved change.
void schedule_save(OpenStore& os) {
  if (os.auto_save_ms == 0) return;
  const gint64 now = g_get_monotonic_time();
  // Each change restarts the wait, but never past a second after the first
  // unsaved change, so a steady stream of changes is still written.
  if (os.timer) g_source_remove(os.timer);
  else os.first_change_us = now;
  // With the default 100 ms, a change 950 ms after the first has -950 + 1000 = 50 ms left, so the
  // save comes after 50 ms, not 100. Past the limit the result is clamped to 0 and the save runs
  // as soon as the main loop gets to it.
  const gint64 left_ms = std::max<gint64>(0, (os.first_change_us - now) / 1000 + kMaxSaveDelayMs);
  const guint delay = static_cast<guint>(std::min<gint64>(os.auto_save_ms, left_ms));
  // The timer owns a reference of its own, so the store lives until it fires. GLib calls the
  // deleter below both after the callback and when the source is removed early.
  auto* keep = new std::shared_ptr<Store>(os.store);
  os.timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay,
      [](gpointer d) -> gboolean {
        auto& s = *static_cast<std::shared_ptr<Store>*>(d);
        // The id must be cleared before the source ends; otherwise the next change would remove a
        // source that no longer exists and would count as part of the old waiting period.
        for (auto& [rid, o] : table().by_rid) {
          if (o.store == s) o.timer = 0;
        }
        // A failed save is logged and not repeated from here; the next change schedules another
        // attempt.
        if (auto st = s->save(); !st) std::fprintf(stderr, "[store] %s\n", st.error().c_str());
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer d) { delete static_cast<std::shared_ptr<Store>*>(d); });
}

// Runs a command body on an open store, found by its "rid".
PluginCommand with_store(std::function<void(Invocation&, OpenStore&)> body) {
  // Wraps a command so that its body runs only with a valid, known id. The body gets the table's
  // own entry, not a copy, so changes to its timer persist, and it has to send the reply itself.
  return [body](Invocation& inv) {
    auto it = inv.args.find("rid");
    if (it == inv.args.end() || !it->is_number_integer())
      return inv.reply->err("invalid args `rid` for command `" + inv.command + "`: expected an integer");
    auto found = table().by_rid.find(it->get<std::int64_t>());
    if (found == table().by_rid.end()) return inv.reply->err("store not found: it was never loaded or is closed");
    body(inv, found->second);
  };
}

}  // namespace

Plugin store() {
  Plugin p;
  p.name = "store";
  p.init = [](App& app) -> Status {
    // Pending changes are written before the process ends.
    app.add_exit_hook([&app] { app.stores().save_all(); });
    // A settings file that was damaged or unreadable is shown to the user.
    app.stores().on_problem([&app](const Store& s) {
      const auto& p = s.problem();
      // A kind other than the two named here is reported as unreadable.
      const char* kind = p.kind == StoreProblem::Kind::Corrupt     ? "settings-damaged"
                         : p.kind == StoreProblem::Kind::Directory ? "settings-directory"
                                                                   : "settings-unreadable";
      json notice{{"kind", kind}, {"path", s.path()}};
      if (!p.aside.empty()) notice["aside"] = p.aside;
      app.report_notice(std::move(notice));
    });
    return {};
  };
  auto& c = p.commands;
  c["plugin:store|load"] = [](Invocation& inv) {
    auto rel = arg_string(inv, "path");
    if (!rel) return inv.reply->err(rel.error());
    auto path = store_path(*inv.app, rel.value());
    if (!path) return inv.reply->err(path.error());
    auto s = inv.app->stores().open(path.value());
    // Loading a file again returns the id it already has, so there is one entry and one timer per
    // store. The "autoSave" of the later load has no effect.
    for (auto& [rid, o] : table().by_rid) {
      if (o.store == s) return inv.reply->ok(rid);
    }
    OpenStore os;
    os.store = s;
    if (auto a = inv.args.find("autoSave"); a != inv.args.end()) {
      // A whole number is the delay in milliseconds, and a negative one becomes 0, which turns
      // automatic saving off just as false does. True, or a value of another type, keeps the
      // default of 100.
      if (a->is_number_unsigned() || a->is_number_integer()) os.auto_save_ms = static_cast<unsigned>(std::max<std::int64_t>(0, a->get<std::int64_t>()));
      else if (a->is_boolean() && !a->get<bool>()) os.auto_save_ms = 0;
    }
    std::int64_t rid = table().next++;
    table().by_rid[rid] = os;
    inv.reply->ok(rid);
  };
  c["plugin:store|get_store"] = [](Invocation& inv) {
    auto rel = arg_string(inv, "path");
    if (!rel) return inv.reply->err(rel.error());
    auto path = store_path(*inv.app, rel.value());
    if (!path) return inv.reply->err(path.error());
    auto s = inv.app->stores().find(path.value());
    for (auto& [rid, o] : table().by_rid) {
      // A store without an entry in this table has no id to give, so the page gets null, the same
      // as for a file that is not open.
      if (s && o.store == s) return inv.reply->ok(rid);
    }
    inv.reply->ok(nullptr);
  };
  c["plugin:store|get"] = with_store([](Invocation& inv, OpenStore& os) {
    auto key = arg_string(inv, "key");
    if (!key) return inv.reply->err(key.error());
    auto v = os.store->get(key.value());
    // The second element tells a stored null from a missing key: [null, true] against [null,
    // false].
    inv.reply->ok(json::array({v ? *v : json(nullptr), v.has_value()}));
  });
  c["plugin:store|set"] = with_store([](Invocation& inv, OpenStore& os) {
    auto key = arg_string(inv, "key");
    if (!key) return inv.reply->err(key.error());
    // Only a missing value is refused; an explicit null can be stored.
    if (!inv.args.contains("value")) return inv.reply->err("invalid args `value` for command `set`: missing required key value");
    os.store->set(key.value(), inv.args["value"]);
    // The reply does not wait for the disk: success here means the value is set and, unless
    // automatic saving is off, a save is scheduled.
    schedule_save(os);
    inv.reply->ok(nullptr);
  });
  c["plugin:store|delete"] = with_store([](Invocation& inv, OpenStore& os) {
    auto key = arg_string(inv, "key");
    if (!key) return inv.reply->err(key.error());
    bool had = os.store->erase(key.value());
    // Erasing a key that was not there changes nothing, so no save is scheduled.
    if (had) schedule_save(os);
    inv.reply->ok(had);
  });
  c["plugin:store|has"] = with_store([](Invocation& inv, OpenStore& os) {
    auto key = arg_string(inv, "key");
    if (!key) return inv.reply->err(key.error());
    inv.reply->ok(os.store->get(key.value()).has_value());
  });
  c["plugin:store|keys"] = with_store([](Invocation& inv, OpenStore& os) {
    json out = json::array();
    // The snapshot needs a name: items() refers to the object it is called on, and a temporary
    // would be gone before the loop runs. The same holds for the values and entries commands.
    const json data = os.store->snapshot();
    for (auto& [k, v] : data.items()) out.push_back(k);
    inv.reply->ok(std::move(out));
  });
  c["plugin:store|values"] = with_store([](Invocation& inv, OpenStore& os) {
    json out = json::array();
    const json data = os.store->snapshot();
    for (auto& [k, v] : data.items()) out.push_back(v);
    inv.reply->ok(std::move(out));
  });
  c["plugin:store|entries"] = with_store([](Invocation& inv, OpenStore& os) {
    json out = json::array();
    const json data = os.store->snapshot();
    for (auto& [k, v] : data.items()) out.push_back(json::array({k, v}));
    inv.reply->ok(std::move(out));
  });
  c["plugin:store|length"] = with_store([](Invocation& inv, OpenStore& os) { inv.reply->ok(os.store->snapshot().size()); });
  auto clear = with_store([](Invocation& inv, OpenStore& os) {
    os.store->clear();
    schedule_save(os);
    inv.reply->ok(nullptr);
  });
  c["plugin:store|clear"] = clear;
  c["plugin:store|reset"] = clear;  // the page opens stores without defaults
  c["plugin:store|reload"] = with_store([](Invocation& inv, OpenStore& os) {
    // Drops the waiting save first, so that it does not fire after the reload. Setting the timer
    // to 0 lets the next change start a fresh waiting period.
    if (os.timer) g_source_remove(os.timer), os.timer = 0;
    os.store->reload();
    inv.reply->ok(nullptr);
  });
  c["plugin:store|save"] = with_store([](Invocation& inv, OpenStore& os) {
    // The direct save makes the waiting one needless. Unlike a timed save, its failure goes back
    // to the page.
    if (os.timer) g_source_remove(os.timer), os.timer = 0;
    reply_status(inv, os.store->save());
  });
  return p;
}

}  // namespace shell::plugins
