// JSON settings stores: one in-memory instance per file, shared by the page's
// store commands and the back end's own reads.
#pragma once
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace shell {

class Store {
 public:
  explicit Store(std::string path);
  const std::string& path() const { return path_; }
  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  // Re-reads the file; a missing or unreadable file gives an empty store.
  void reload();
  nlohmann::json snapshot() const;

 private:
  std::string path_;
  mutable std::mutex mu_;
  nlohmann::json data_ = nlohmann::json::object();
};

class StoreRegistry {
 public:
  // The store for this absolute path: the instance already open, or a new
  // one loaded from the file.
  std::shared_ptr<Store> open(const std::string& path);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Store>> stores_;
};

}  // namespace shell
