#include "store.hpp"

#include <fstream>
#include <sstream>

namespace shell {

Store::Store(std::string path) : path_(std::move(path)) { reload(); }

void Store::reload() {
  std::ifstream in(path_, std::ios::binary);
  nlohmann::json parsed = nlohmann::json::object();
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!j.is_discarded() && j.is_object()) parsed = std::move(j);
  }
  std::lock_guard lock(mu_);
  data_ = std::move(parsed);
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  data_[key] = std::move(value);
}

nlohmann::json Store::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

std::shared_ptr<Store> StoreRegistry::open(const std::string& path) {
  std::lock_guard lock(mu_);
  auto& slot = stores_[path];
  if (!slot) slot = std::make_shared<Store>(path);
  return slot;
}

}  // namespace shell
