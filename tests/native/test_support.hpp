// Shared helpers of the native tests: a reply that records its answer, and a
// per-process temporary HOME with the XDG folders inside it.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "../../shell/app.hpp"

namespace test {

class RecordingReply : public shell::Reply {
 public:
  void ok(nlohmann::json v) override {
    std::lock_guard l(mu_);
    value = std::move(v);
    done_ = true;
    cv_.notify_all();
  }
  void err(std::string e) override {
    std::lock_guard l(mu_);
    error = std::move(e);
    done_ = true;
    cv_.notify_all();
  }
  bool wait(int ms = 5000) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return done_; });
  }
  std::optional<nlohmann::json> value;
  std::optional<std::string> error;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// Points HOME and the XDG folders at a fresh temporary folder. GLib reads
// them once per process, so every test of the binary shares this folder.
inline const std::filesystem::path& temp_home() {
  static const std::filesystem::path home = [] {
    // Under TMPDIR (the test desktop's private folder), removed at exit.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrix-native-XXXXXX").string();
    static std::filesystem::path p = mkdtemp(tmpl.data());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    });
    setenv("HOME", p.c_str(), 1);
    setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (p / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (p / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (p / "state").c_str(), 1);
    return p;
  }();
  return home;
}

}  // namespace test
