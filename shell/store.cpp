/*
 * Keeps JSON settings in memory and moves them to and from disk. Creating a store first clears the
 * leftovers of interrupted saves, then loads the file. Reads and changes touch only memory, under
 * the store's mutex, and changes raise a dirty flag that save acts on. save takes the text under
 * the lock but writes it with the lock released, so slow disks do not block readers. The registry
 * hands out one shared store per path string, so its callers see each other's changes.
 */
#include "store.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace shell {

namespace {

// When the process `pid` started, in seconds since the epoch; nullopt when
// no such process runs.
std::optional<double> process_start(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat_file || !std::getline(stat_file, line)) return std::nullopt;
  // The command name in parentheses may hold blanks: fields count from its end.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // The text after ") " begins at field 3, so counting starts there; field 22 is the start time in
  // clock ticks since boot.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  std::ifstream proc_stat("/proc/stat");
  unsigned long long boot = 0;
  while (std::getline(proc_stat, line)) {
    if (line.rfind("btime ", 0) == 0) boot = std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  long hz = ::sysconf(_SC_CLK_TCK);
  if (boot == 0 || hz <= 0) return std::nullopt;
  // With a boot at 1000, 250 ticks and 100 ticks a second, the result is 1002.5.
  return static_cast<double>(boot) + static_cast<double>(start_ticks) / static_cast<double>(hz);
}

// Compares the executables behind two /proc links. A process that has ended, or whose link cannot
// be read, counts as another program.
bool same_program(pid_t pid) {
  std::error_code a, b;
  auto mine = std::filesystem::read_symlink("/proc/self/exe", a);
  auto theirs = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", b);
  return !a && !b && mine == theirs;
}

}  // namespace

void remove_stale_save_files(const std::string& path) {
  std::filesystem::path target(path);
  std::string prefix = target.filename().string() + ".tmp-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(digits.c_str(), nullptr, 10));
    struct stat st;
    // lstat does not follow links, so a link or folder with a matching name is left alone.
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A save of another running copy of this program, begun after it
    // started, may still be under way: its file stays. Any other is what a
    // save killed part-way left behind (a pid that ended, or was taken
    // again by a later process).
    if (pid != ::getpid() && same_program(pid)) {
      auto started = process_start(pid);
      // st_mtime holds whole seconds while the start time has a fraction, hence the added second:
      // a copy started at 1000.6 that writes at 1000.9 has a file dated 1000, and 1001 >= 1000.6
      // keeps it.
      if (started && static_cast<double>(st.st_mtime) + 1.0 >= *started) continue;
    }
    std::error_code gone;
    if (std::filesystem::remove(entry.path(), gone)) {
      std::fprintf(stderr, "[store] removed %s, left by a save that did not finish\n", entry.path().c_str());
    }
  }
}

Store::Store(std::string path) : path_(std::move(path)) {
  remove_stale_save_files(path_);
  reload();
}

// The file is read and parsed into locals, and the members are replaced together under the lock at
// the end, so get and snapshot see either the old settings or the new ones.
void Store::reload() {
  nlohmann::json parsed = nlohmann::json::object();
  std::string problem;
  StoreProblem kind;
  bool keep = false;
  struct stat link_st;
  // lstat tells a missing file, which is a normal empty start, from a link to nowhere, which is a
  // problem to report.
  bool present = ::lstat(path_.c_str(), &link_st) == 0;
  if (present) {
    struct stat st;
    std::error_code ec;
    std::string text;
    bool read = false;
    int err = 0;
    if (::stat(path_.c_str(), &st) != 0) {
      err = errno;  // a link to nowhere
    } else if (S_ISDIR(st.st_mode)) {
      err = EISDIR;
    } else {
      std::ifstream in(path_, std::ios::binary);
      if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        read = !in.bad();
        text = ss.str();
      } else {
        err = errno ? errno : EACCES;
      }
    }
    if (!read) {
      keep = true;
      kind.kind = err == EISDIR ? StoreProblem::Kind::Directory : StoreProblem::Kind::Unreadable;
      problem = "the settings file " + path_ + " cannot be read (" + std::strerror(err) +
                "); defaults are in use and the file is left as it is";
      std::fprintf(stderr, "[store] %s\n", problem.c_str());
    } else {
      auto j = nlohmann::json::parse(text, nullptr, false);
      if (!j.is_discarded() && j.is_object()) {
        // An empty file counts as no settings and is not moved aside. Valid JSON that is not an
        // object, such as [1], is treated like broken JSON, because data_ must stay an object for
        // access by key.
        parsed = std::move(j);
      } else if (!text.empty()) {
        // Keep the user's file: move it aside instead of overwriting it later.
        std::string aside = path_ + ".corrupt-" + std::to_string(std::time(nullptr));
        std::filesystem::rename(path_, aside, ec);
        kind.kind = StoreProblem::Kind::Corrupt;
        if (ec) {
          keep = true;  // it could not be moved, so it stays where it is, untouched
          aside = path_;
        }
        kind.aside = aside;
        problem = "the settings file " + path_ + " was not valid JSON; it was kept as " + aside;
        std::fprintf(stderr, "[store] %s\n", problem.c_str());
      }
    }
  }
  std::lock_guard lock(mu_);
  data_ = std::move(parsed);
  dirty_ = false;
  load_problem_ = std::move(problem);
  problem_ = std::move(kind);
  keep_file_ = keep;
}

std::optional<nlohmann::json> Store::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mu_);
  // Marks the store dirty even when the new value equals the old one.
  data_[key] = std::move(value);
  dirty_ = true;
}

bool Store::erase(const std::string& key) {
  std::lock_guard lock(mu_);
  bool had = data_.erase(key) > 0;
  dirty_ = dirty_ || had;
  return had;
}

void Store::clear() {
  std::lock_guard lock(mu_);
  if (!data_.empty()) dirty_ = true;
  data_ = nlohmann::json::object();
}

nlohmann::json Store::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

bool Store::dirty() const {
  std::lock_guard lock(mu_);
  return dirty_;
}

Status Store::save() {
  std::string text;
  {
    std::lock_guard lock(mu_);
    if (!dirty_) return {};
    // dirty_ stays set, so later saves report this error again until a reload.
    if (keep_file_) return Error{"not saved: " + path_ + " could not be read at start and is left as it is"};
    // Invalid UTF-8 in a string is replaced here instead of raising an exception.
    text = data_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Cleared under the same lock that took the text: a change made during the write sets it again
    // and goes out with the next save.
    dirty_ = false;
  }
  // Takes the lock itself, so it must be called with mu_ free. Raising the flag again lets the
  // next save retry.
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(mu_);
    dirty_ = true;
    return Error{"failed to save " + path_ + ": " + what};
  };
  std::filesystem::path target(path_);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // In the same folder as the target, so the rename stays within one file system and replaces the
  // file in one step. remove_stale_save_files recognises this suffix, so the two must change
  // together.
  std::string tmp = path_ + ".tmp-" + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  const char* p = text.data();
  size_t left = text.size();
  // write may take only part of the text or be interrupted by a signal; the loop goes on from
  // where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string e = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(e);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the settings name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return fail(std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path_.c_str()) != 0) {
    std::string e = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(e);
  }
  return {};
}

std::shared_ptr<Store> StoreRegistry::open(const std::string& path) {
  std::lock_guard lock(mu_);
  // The string is the key as given: two spellings of one file would open two stores, each
  // overwriting the other's saves.
  auto& slot = stores_[path];
  if (!slot) {
    slot = std::make_shared<Store>(path);
    // The handler runs with mu_ held, so it must not call open, find or save_all on this registry.
    if (slot->problem().kind != StoreProblem::Kind::None && on_problem_) on_problem_(*slot);
  }
  return slot;
}

std::shared_ptr<Store> StoreRegistry::find(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = stores_.find(path);
  return it == stores_.end() ? nullptr : it->second;
}

void StoreRegistry::save_all() {
  std::map<std::string, std::shared_ptr<Store>> copy;
  {
    std::lock_guard lock(mu_);
    // Works on a copy so that the registry is not locked during disk writes; the shared pointers
    // keep the stores alive meanwhile.
    copy = stores_;
  }
  for (auto& [path, s] : copy) {
    if (auto st = s->save(); !st) std::fprintf(stderr, "[store] %s\n", st.error().c_str());
  }
}

}  // namespace shell
