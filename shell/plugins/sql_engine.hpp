// SQLite access for the page: statements with $1, $2 ... parameters bound by
// their number, values bound by type, rows returned as JSON objects.
#pragma once
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <string>

#include "../result.hpp"

namespace shell::sql {

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::string& path);
  ~Connection();

  // Runs every statement of the text; returns [rows affected, last insert id].
  Result<nlohmann::json> execute(const std::string& query, const nlohmann::json& values);
  // Runs the text and returns the rows of its last statement.
  Result<nlohmann::json> select(const std::string& query, const nlohmann::json& values);

 private:
  Connection() = default;
  Result<nlohmann::json> run(const std::string& query, const nlohmann::json& values, bool collect_rows);
  sqlite3* db_ = nullptr;
};

}  // namespace shell::sql
