// The SQL plugin: one SQLite connection per database file, each used from a
// thread of its own, never from the GTK thread.
#include <filesystem>
#include <map>
#include <mutex>

#include "../paths.hpp"
#include "../scope.hpp"
#include "../serial_queue.hpp"
#include "plugins.hpp"
#include "sql_engine.hpp"

namespace shell::plugins {

namespace {

struct Db {
  SerialQueue queue;
  std::unique_ptr<sql::Connection> conn;  // touched only on the queue's thread
};

// The mutex guards the map, not the connections in it. Closing a database leaves its entry here
// with an empty connection, so a later load under the same name reuses the same queue.
struct Pool {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Db>> by_name;  // "sqlite:chat.db" -> connection
};

Pool& pool() {
  static Pool p;
  return p;
}

// "sqlite:chat.db" names a file in the configuration folder. An absolute
// path must lie inside one of the program's own folders: the page never
// creates or opens a database anywhere else.
Result<std::string> db_path(App& app, const std::string& name) {
  constexpr std::string_view prefix = "sqlite:";
  if (name.compare(0, prefix.size(), prefix) != 0) return Error{"unsupported database " + name + ": expected sqlite:<file>"};
  std::string file = name.substr(prefix.size());
  if (file.empty() || file.find('\0') != std::string::npos) return Error{"invalid database path"};
  std::filesystem::path p(file);
  if (p.is_absolute()) {
    // The path and the program's folders both go through resolve_path, so that the prefix test
    // below compares like with like.
    auto resolved = resolve_path(file);
    if (!resolved) return Error{resolved.error()};
    for (AppDir kind : {AppDir::Config, AppDir::Data, AppDir::LocalData, AppDir::Cache}) {
      auto dir = resolve_path(app_dir(kind, app.config().identifier));
      if (!dir) continue;
      const std::string& d = dir.value();
      const std::string& r = resolved.value();
      // The slash test keeps sibling names out: with the folder "/a/app", "/a/app/x.db" passes,
      // while "/a/application.db" fails because the character at position 6 is "l". The folder
      // itself fails the size test.
      if (r.size() > d.size() && r.compare(0, d.size(), d) == 0 && r[d.size()] == '/') return r;
    }
    return Error{"database path must lie inside the program's folders: " + file};
  }
  // Tested before the path is normalized, so "a/../chat.db" is refused too, although it would end
  // up inside the folder.
  for (const auto& part : p) {
    if (part == "..") return Error{"database path must stay inside the configuration folder"};
  }
  return app_dir(AppDir::Config, app.config().identifier) + "/" + p.lexically_normal().string();
}

// Returns a shared pointer, so the database stays alive after the lock is released. The name is
// matched as the page wrote it, not as a resolved path.
std::shared_ptr<Db> find_db(const std::string& name) {
  std::lock_guard l(pool().mu);
  auto it = pool().by_name.find(name);
  return it == pool().by_name.end() ? nullptr : it->second;
}

// Makes the handler for both execute and select. Arguments are checked on the calling thread and
// the SQL runs on the database's queue, behind whatever was posted earlier.
PluginCommand statement(bool select) {
  return [select](Invocation& inv) {
    auto name = arg_string(inv, "db");
    if (!name) return inv.reply->err(name.error());
    auto query = arg_string(inv, "query");
    if (!query) return inv.reply->err(query.error());
    json values = inv.args.value("values", json::array());
    if (!values.is_array()) return inv.reply->err("invalid args `values` for command `" + inv.command + "`: expected a list");
    auto db = find_db(name.value());
    if (!db) return inv.reply->err("database " + name.value() + " not loaded");
    db->queue.post(guarded(inv.reply, inv.command, [db, reply = inv.reply, q = query.value(), values = std::move(values), select] {
      // The entry can exist without a connection: a close ran before this statement, or the load
      // failed.
      if (!db->conn) return reply->err("database is closed");
      auto r = select ? db->conn->select(q, values) : db->conn->execute(q, values);
      if (r) reply->ok(std::move(r.value()));
      else reply->err(r.error());
    }));
  };
}

}  // namespace

Plugin sql() {
  Plugin p;
  p.name = "sql";
  auto& c = p.commands;
  c["plugin:sql|load"] = [](Invocation& inv) {
    auto name = arg_string(inv, "db");
    if (!name) return inv.reply->err(name.error());
    auto path = db_path(*inv.app, name.value());
    if (!path) return inv.reply->err(path.error());
    std::shared_ptr<Db> db;
    {
      std::lock_guard l(pool().mu);
      // Creates an empty slot for a new name while the lock is held, so two loads of the same name
      // end up sharing one Db and one queue.
      auto& slot = pool().by_name[name.value()];
      if (slot && slot->conn) return inv.reply->ok(name.value());
      if (!slot) slot = std::make_shared<Db>();
      db = slot;
    }
    db->queue.post(guarded(inv.reply, inv.command, [db, app = inv.app, reply = inv.reply, path = path.value(), name = name.value()] {
      // A second load that was queued behind the first finds the connection ready and does not
      // open the file again.
      if (db->conn) return reply->ok(name);
      std::error_code ec;
      // The error code is not looked at: if the folder cannot be made, opening the file fails next
      // and that error reaches the page.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
      auto conn = sql::Connection::open(path);
      if (!conn) return reply->err(conn.error());
      // SQLite reads the file only on the first statement: a file that is
      // no database is found here, shown to the user and left as it is.
      if (auto probe = conn.value()->select("SELECT count(*) FROM sqlite_master", json::array()); !probe) {
        // Code 26 is SQLITE_NOTADB. The match relies on the exact wording that db_error in
        // sql_engine.cpp produces, so the two must change together.
        if (probe.error().find("(code: 26)") != std::string::npos)
          app->report_notice({{"kind", "database-unreadable"}, {"path", path}});
        return reply->err(probe.error());
      }
      // Kept only after the probe succeeded. After a failure the slot stays empty and the page can
      // try the load again.
      db->conn = std::move(conn.value());
      reply->ok(name);
    }));
  };
  c["plugin:sql|execute"] = statement(false);
  c["plugin:sql|select"] = statement(true);
  c["plugin:sql|close"] = [](Invocation& inv) {
    std::vector<std::shared_ptr<Db>> targets;
    {
      std::lock_guard l(pool().mu);
      auto it = inv.args.find("db");
      for (auto& [n, d] : pool().by_name) {
        // A missing or null "db" selects every database, and a string selects the one with that
        // name. A value of another type matches nothing, so the reply is false.
        if (it == inv.args.end() || it->is_null() || (it->is_string() && *it == n)) targets.push_back(d);
      }
    }
    if (targets.empty()) return inv.reply->ok(false);
    // The databases close on different threads, so an atomic counter decides who replies: with
    // three targets it goes 3, 2, 1, 0, and the one that reaches 0 sends the single answer.
    auto remaining = std::make_shared<std::atomic<size_t>>(targets.size());
    for (auto& d : targets) {
      d->queue.post([d, remaining, reply = inv.reply] {
        // Runs on the queue, so statements posted before the close still find their connection.
        d->conn.reset();
        if (--*remaining == 0) reply->ok(true);
      });
    }
  };
  return p;
}

}  // namespace shell::plugins
