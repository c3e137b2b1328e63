// JSON settings stores: one in-memory instance per file, shared by the page's
// store commands and the back end's own reads. Saving writes a temporary file
// and renames it over the old one, so a crash never leaves half a file.
#pragma once
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "result.hpp"

namespace shell {

// What went wrong when a settings file was loaded.
struct StoreProblem {
  enum class Kind { None, Corrupt, Unreadable, Directory } kind = Kind::None;
  std::string aside;  // where a damaged file was kept, for Corrupt
};

class Store {
 public:
  // Loads the file. A file that is not a JSON object is moved aside (with a
  // ".corrupt-<time>" suffix), reported on standard error and in
  // load_problem(), and the store starts empty. A file that exists but
  // cannot be read (no permission, a dangling link, a folder in its place)
  // is never written over in this run: the store starts empty and saving
  // fails.
  explicit Store(std::string path);
  const std::string& path() const { return path_; }

  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool erase(const std::string& key);
  void clear();
  nlohmann::json snapshot() const;
  bool dirty() const;

  // Re-reads the file, dropping unsaved changes.
  void reload();
  // Writes the file if anything changed since the last load or save.
  Status save();
  const std::string& load_problem() const { return load_problem_; }
  const StoreProblem& problem() const { return problem_; }

 private:
  std::string path_;
  mutable std::mutex mu_;
  nlohmann::json data_ = nlohmann::json::object();
  bool dirty_ = false;
  std::string load_problem_;
  StoreProblem problem_;
  bool keep_file_ = false;  // the file could not be read: never write over it
};

// Removes the temporary files ("<file>.tmp-<pid>") that saves of `path`
// killed part-way left behind. A file of another running copy of this
// program, written since that copy started, is a save under way and stays.
void remove_stale_save_files(const std::string& path);

class StoreRegistry {
 public:
  // The store for this absolute path: the instance already open, or a new
  // one loaded from the file.
  std::shared_ptr<Store> open(const std::string& path);
  std::shared_ptr<Store> find(const std::string& path);
  // Saves every store with unsaved changes.
  void save_all();
  // Called once for each newly opened store whose file had a problem.
  void on_problem(std::function<void(const Store&)> handler) { on_problem_ = std::move(handler); }

 private:
  std::function<void(const Store&)> on_problem_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Store>> stores_;
};

}  // namespace shell
