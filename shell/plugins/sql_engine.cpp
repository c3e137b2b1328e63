/*
 * Runs text holding one or more SQL statements on a SQLite connection and turns the outcome into
 * JSON. Opening a connection sets its limits and options before the caller gets it; execute and
 * select then share one routine that compiles the whole text, checks the number of values, and
 * only then binds and steps the statements in order. They differ in what they return: a pair of
 * numbers, or the rows of the last statement. The connection is opened without SQLite's own
 * locking, so calls on it must not overlap. Failures come back as error results whose text carries
 * SQLite's code.
 */
#include "sql_engine.hpp"

#include <cstdlib>
#include <vector>

namespace shell::sql {

namespace {

// Reads the connection's most recent error, so it must be called before another SQLite call on the
// same connection replaces it.
std::string db_error(sqlite3* db) {
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) + ") " +
         sqlite3_errmsg(db);
}

// Finalizes the statement on whichever path leaves run, including statements that were compiled
// but not reached.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() {
    if (s) sqlite3_finalize(s);
  }
};

// The number a parameter names: "$3" -> 3, "?3" -> 3; a bare "?" takes the
// next position.
int parameter_number(sqlite3_stmt* s, int index) {
  // SQLite numbers "$" names by first appearance, so the index alone is not enough: in "SELECT $2,
  // $1" index 1 is named "$2" and must take the second value.
  const char* name = sqlite3_bind_parameter_name(s, index);
  if (!name) return index;
  if ((name[0] == '$' || name[0] == '?') && name[1] >= '1' && name[1] <= '9') {
    char* end = nullptr;
    long n = std::strtol(name + 1, &end, 10);
    // The digits must reach the end of the name: "$3" gives 3, while "$3a", "$0" and ":id" fall
    // through to -1, which run reports as unsupported.
    if (*end == '\0') return static_cast<int>(n);
  }
  return -1;
}

Status bind_value(sqlite3* db, sqlite3_stmt* s, int index, const nlohmann::json& v) {
  int rc;
  if (v.is_null()) rc = sqlite3_bind_null(s, index);
  else if (v.is_boolean()) rc = sqlite3_bind_int64(s, index, v.get<bool>() ? 1 : 0);
  else if (v.is_number_integer()) rc = sqlite3_bind_int64(s, index, v.get<std::int64_t>());
  else if (v.is_number_unsigned()) rc = sqlite3_bind_int64(s, index, static_cast<std::int64_t>(v.get<std::uint64_t>()));
  else if (v.is_number_float()) rc = sqlite3_bind_double(s, index, v.get<double>());
  else if (v.is_string()) {
    const auto& str = v.get_ref<const std::string&>();
    // SQLITE_TRANSIENT makes SQLite copy the bytes. The explicit length keeps text that contains a
    // zero byte whole.
    rc = sqlite3_bind_text64(s, index, str.data(), str.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    // Lists and objects are stored as their JSON text.
    std::string text = v.dump();
    // The copy is essential here: the text is destroyed at the end of this block, before the
    // statement is stepped.
    rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return Error{db_error(db)};
  return {};
}

nlohmann::json column_value(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(s, i);
    case SQLITE_FLOAT: return sqlite3_column_double(s, i);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                         static_cast<size_t>(sqlite3_column_bytes(s, i)));
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
      // A blob becomes a list of numbers, for example [1, 255] for two bytes. An empty blob gives
      // a null pointer and length 0, hence an empty list.
      return std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(s, i));
    }
    default: return nullptr;
  }
}

// Statements reach only the connection's own database: attaching another
// file (which `VACUUM INTO` does too) and detaching are refused, and so is
// loading an extension. A plain VACUUM attaches a nameless temporary
// database, which stays allowed.
int authorize(void*, int action, const char* arg1, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
      return arg1 && *arg1 ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      // For this action SQLite passes the function's name in the second argument. The comparison
      // ignores case because SQL function names do.
      return arg2 && sqlite3_stricmp(arg2, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  // Owned from the start because SQLite can hand out a handle even when opening fails; each early
  // return then closes it through the destructor.
  std::unique_ptr<Connection> c(new Connection());
  int rc = sqlite3_open_v2(path.c_str(), &c->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string e = c->db_ ? db_error(c->db_) : "cannot open database";
    return Error{e};
  }
  // Waits up to 5 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(c->db_, 5000);
  sqlite3_extended_result_codes(c->db_, 1);
  sqlite3_db_config(c->db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_set_authorizer(c->db_, authorize, nullptr);
  char* err = nullptr;
  // SQLite keeps this setting per connection, so it has to be made again at each open.
  if (sqlite3_exec(c->db_, "PRAGMA foreign_keys = ON;", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err ? err : "cannot enable foreign keys";
    sqlite3_free(err);
    return Error{e};
  }
  return c;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Result<nlohmann::json> Connection::execute(const std::string& query, const nlohmann::json& values) {
  return run(query, values, false);
}

Result<nlohmann::json> Connection::select(const std::string& query, const nlohmann::json& values) {
  return run(query, values, true);
}

// Because compiling comes first, a statement cannot use a table that an earlier statement of the
// same text creates. No transaction is added: if the second statement fails while running, the
// first one's changes stay unless the text opened a transaction itself.
Result<nlohmann::json> Connection::run(const std::string& query, const nlohmann::json& values, bool collect_rows) {
  if (!values.is_array()) return Error{"values must be a list"};
  const char* tail = query.c_str();
  const char* end = query.c_str() + query.size();
  nlohmann::json rows = nlohmann::json::array();
  std::int64_t affected = 0;
  int highest = 0;
  bool any = false;
  // Prepare every statement first, so a wrong parameter count or a syntax
  // error anywhere runs nothing.
  std::vector<std::unique_ptr<Stmt>> stmts;
  while (tail < end) {
    auto st = std::make_unique<Stmt>();
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &st->s, &next) != SQLITE_OK)
      return Error{db_error(db_)};
    tail = next;
    if (!st->s) continue;  // blank text or a comment
    int count = sqlite3_bind_parameter_count(st->s);
    for (int i = 1; i <= count; ++i) {
      int n = parameter_number(st->s, i);
      if (n < 1) return Error{"unsupported parameter " + std::string(sqlite3_bind_parameter_name(st->s, i)) +
                              ": use $1, $2, ..."};
      // The numbers refer to one list shared by the whole text, so "$1" in two statements takes
      // the same value.
      highest = std::max(highest, n);
    }
    stmts.push_back(std::move(st));
  }
  // Compares with the highest number, not with how many parameters appear: using "$1" twice takes
  // one value, and using "$2" alone takes two.
  if (static_cast<int>(values.size()) != highest) {
    return Error{"wrong number of parameters: the query takes " + std::to_string(highest) + ", " +
                 std::to_string(values.size()) + " given"};
  }
  for (auto& st : stmts) {
    any = true;
    int count = sqlite3_bind_parameter_count(st->s);
    for (int i = 1; i <= count; ++i) {
      if (auto b = bind_value(db_, st->s, i, values[parameter_number(st->s, i) - 1]); !b) return Error{b.error()};
    }
    nlohmann::json stmt_rows = nlohmann::json::array();
    int rc;
    // Steps to the end even when rows are not wanted, so that a statement which returns rows still
    // completes.
    while ((rc = sqlite3_step(st->s)) == SQLITE_ROW) {
      if (!collect_rows) continue;
      nlohmann::json row = nlohmann::json::object();
      // Rows are keyed by column name, so of two columns with the same name the later one remains;
      // give them aliases to keep both.
      for (int i = 0, n = sqlite3_column_count(st->s); i < n; ++i) row[sqlite3_column_name(st->s, i)] = column_value(st->s, i);
      stmt_rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return Error{db_error(db_)};
    // Overwritten by each statement, not summed: updating 3 rows and then 2 reports 2. SQLite
    // leaves the count unchanged for statements other than INSERT, UPDATE and DELETE.
    affected = sqlite3_changes64(db_);
    rows = std::move(stmt_rows);
  }
  (void)any;
  if (collect_rows) return rows;
  return nlohmann::json::array({affected, sqlite3_last_insert_rowid(db_)});
}

}  // namespace shell::sql
