// File access for the page, inside the scope the grants give (the program's
// own folders) and the files the user picked in dialogs.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "../scope.hpp"
#include "plugins.hpp"

namespace shell::plugins {

namespace stdfs = std::filesystem;

namespace {

// Reads, writes and manages files for the page, each command held to the scope its grants give.
// Most commands go through path_command: checked_path resolves the path and tests it with
// in_scope, then the body runs detached on the resolved path. Copy and rename check their two
// paths themselves. Reading content goes on through read_all and open_for_reading, which test the
// scope a second time on the opened file. The access kind matters in in_scope: a read may match
// any allowed pattern or a picked file, a write only patterns that begin with $APP.
enum class Access { Read, Write };

// A file read whole is held in memory and sent to the page in base64, so
// larger files are refused.
constexpr std::int64_t kMaxReadBytes = 64ll << 20;

// True when the resolved path is in the command's scope. Writes are limited
// to the program's own folders; reads also reach what the user picked in a
// dialog.
bool in_scope(const App& app, const std::string& command, const std::string& resolved, Access access) {
  const auto& id = app.config().identifier;
  auto scope = app.package().grants.scope_for(command);
  std::vector<nlohmann::json> allowed;
  for (const auto& e : scope.allow) {
    auto pat = e.find("path");
    if (pat == e.end() || !pat->is_string()) continue;
    if (access == Access::Read || pat->get<std::string>().rfind("$APP", 0) == 0) allowed.push_back(e);
  }
  bool ok = path_in_scope(resolved, allowed, id) || (access == Access::Read && app.path_picked(resolved));
  // Deny patterns are matched last and unfiltered, so they beat both an allowed pattern and a file
  // the user picked.
  return ok && !path_in_scope(resolved, scope.deny, id);
}

bool in_scope(const Invocation& inv, const std::string& resolved, Access access) {
  return in_scope(*inv.app, inv.command, resolved, access);
}

// Resolves the path argument and checks it against the scope.
Result<std::string> checked_path(const Invocation& inv, const char* key, Access access) {
  auto raw = arg_string(inv, key);
  if (!raw) return Error{raw.error()};
  auto resolved = resolve_path(raw.value());
  if (!resolved) return Error{resolved.error()};
  // The refusal repeats the path as the page wrote it, so it does not tell where the path resolved
  // to.
  if (!in_scope(inv, resolved.value(), access)) return Error{"forbidden path: " + raw.value()};
  return resolved;
}

// Closes its descriptor when it goes out of scope. Set fd to -1 to give the descriptor away, and
// do not copy a filled one, or both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a file for reading and checks what was opened, not what the name
// meant when it was checked: the open file's own path must be in the read
// scope, so a link swapped in after the check cannot lead elsewhere. Only
// regular files are read (a FIFO would never answer); non-blocking, so
// opening one does not wait either.
Result<int> open_for_reading(const Invocation& inv, const std::string& path, std::int64_t* size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Error{"failed to open file at path: " + path + " with error: " + std::strerror(errno)};
  // From here on, each early return closes the descriptor through the guard.
  Fd guard{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error{"failed to read file at path: " + path + " with error: " + std::strerror(errno)};
  if (S_ISDIR(st.st_mode)) return Error{"failed to read file at path: " + path + " with error: Is a directory"};
  if (!S_ISREG(st.st_mode)) return Error{"failed to read file at path: " + path + " with error: not a regular file"};
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  // The kernel's link names the file this descriptor refers to, whatever the path leads to by now.
  std::string opened = stdfs::read_symlink(link, ec).string();
  if (ec || !in_scope(inv, opened, Access::Read)) return Error{"forbidden path: " + path};
  if (size) *size = static_cast<std::int64_t>(st.st_size);
  // Back to blocking reads now that it is known to be a regular file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Success hands the descriptor to the caller, who must close it; without this line the guard
  // would close it first.
  guard.fd = -1;
  return fd;
}

Result<std::string> read_all(const Invocation& inv, const std::string& path) {
  std::int64_t size = 0;
  auto opened = open_for_reading(inv, path, &size);
  if (!opened) return Error{opened.error()};
  Fd fd{opened.value()};
  // Tested before the reserve, so an oversized file costs no memory. The limit is 64 << 20 =
  // 67108864 bytes, and a file of exactly that size is still read.
  if (size > kMaxReadBytes)
    return Error{"failed to read file at path: " + path + " with error: the file is larger than " +
                 std::to_string(kMaxReadBytes >> 20) + " MiB"};
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  // Reads to the end of the file rather than to the reported size, because files such as those in
  // /proc can report 0 and still have content.
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    // A signal interrupted the read before any data came, so trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{"failed to read file at path: " + path + " with error: " + std::strerror(errno)};
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read stops at the limit too.
    if (static_cast<std::int64_t>(out.size()) > kMaxReadBytes)
      return Error{"failed to read file at path: " + path + " with error: the file is larger than " +
                   std::to_string(kMaxReadBytes >> 20) + " MiB"};
  }
  return out;
}

// Creates the file or replaces its whole content. The path must already have passed a write check,
// since none is made here.
Status write_all(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Error{"failed to open file at path: " + path + " with error: " + std::strerror(errno)};
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) return Error{"failed to write file at path: " + path};
  return {};
}

// With follow set, a link is described by its target, otherwise as itself. Null means the entry is
// missing or could not be examined, which the stat commands turn into their error.
json file_info(const std::string& path, bool follow) {
  std::error_code ec;
  auto st = follow ? stdfs::status(path, ec) : stdfs::symlink_status(path, ec);
  if (ec || !stdfs::exists(st)) return nullptr;
  json info{{"isFile", stdfs::is_regular_file(st)},
            {"isDirectory", stdfs::is_directory(st)},
            {"isSymlink", stdfs::is_symlink(stdfs::symlink_status(path, ec))},
            {"size", stdfs::is_regular_file(st) ? static_cast<std::int64_t>(stdfs::file_size(path, ec)) : 0},
            {"mtime", nullptr}};
  GStatBuf sb;
  // Milliseconds since the epoch: 1700000000 s and 250000000 ns give 1700000000250. If the call
  // fails, mtime stays null.
  if ((follow ? g_stat(path.c_str(), &sb) : g_lstat(path.c_str(), &sb)) == 0)
    info["mtime"] = static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000 + sb.st_mtim.tv_nsec / 1000000;
  return info;
}

// Wraps a command body that checks its path and then works off the GTK thread.
template <class Body>
PluginCommand path_command(const char* key, Access access, Body body) {
  // The check comes before the work is detached, so a refused path is answered without starting
  // the body. key is kept as a bare pointer, so it must be a string literal or live as long as the
  // command.
  return [key, access, body](Invocation& inv) {
    auto path = checked_path(inv, key, access);
    if (!path) return inv.reply->err(path.error());
    // The task holds its own copies of the invocation and the path because it can outlast this
    // call; mutable lets the body take the invocation by non-const reference.
    run_detached(inv, [inv, p = path.value(), body]() mutable { body(inv, p); });
  };
}

}  // namespace

// Tells other plugins whether the page could read a path. It goes by the read_file grant whichever
// command is running, and expects a path already resolved.
bool path_readable(const App& app, const std::string& resolved) {
  return in_scope(app, "plugin:fs|read_file", resolved, Access::Read);
}

Plugin fs() {
  Plugin p;
  p.name = "fs";
  auto& c = p.commands;
  c["plugin:fs|read_file"] = path_command("path", Access::Read, [](Invocation& inv, const std::string& path) {
    auto data = read_all(inv, path);
    if (!data) return inv.reply->err(data.error());
    // The bytes need not be valid text, so they travel as base64, where 3 bytes become 4
    // characters.
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(data.value().data()), data.value().size());
    inv.reply->ok(std::string(b64));
    g_free(b64);
  });
  c["plugin:fs|read_text_file"] = path_command("path", Access::Read, [](Invocation& inv, const std::string& path) {
    auto data = read_all(inv, path);
    if (!data) return inv.reply->err(data.error());
    // JSON strings must be UTF-8. Given an explicit length, GLib also refuses a zero byte inside
    // the text, so a file holding one gets this error too.
    if (!g_utf8_validate(data.value().data(), static_cast<gssize>(data.value().size()), nullptr))
      return inv.reply->err("failed to read file at path: " + path + " with error: stream did not contain valid UTF-8");
    inv.reply->ok(std::move(data.value()));
  });
  // A path outside the scope gets path_command's error, not false, so the answer says nothing
  // about files elsewhere.
  c["plugin:fs|exists"] = path_command("path", Access::Read, [](Invocation& inv, const std::string& path) {
    std::error_code ec;
    inv.reply->ok(stdfs::exists(path, ec));
  });
  for (const char* name : {"plugin:fs|stat", "plugin:fs|lstat"}) {
    // The two commands share one body and differ only in this flag, fixed when they are
    // registered.
    bool follow = std::string_view(name) == "plugin:fs|stat";
    c[name] = path_command("path", Access::Read, [follow](Invocation& inv, const std::string& path) {
      json info = file_info(path, follow);
      if (info.is_null()) return inv.reply->err("failed to get metadata of path: " + path + ": No such file or directory");
      inv.reply->ok(std::move(info));
    });
  }
  c["plugin:fs|read_dir"] = path_command("path", Access::Read, [](Invocation& inv, const std::string& path) {
    std::error_code ec;
    json out = json::array();
    // If the folder cannot be opened, the loop runs zero times and the check after it reports why.
    // is_directory follows links and is_symlink does not, so a link to a folder has both set.
    for (const auto& e : stdfs::directory_iterator(path, ec)) {
      out.push_back({{"name", e.path().filename().string()},
                     {"isFile", e.is_regular_file(ec)},
                     {"isDirectory", e.is_directory(ec)},
                     {"isSymlink", e.is_symlink(ec)}});
    }
    if (ec) return inv.reply->err("failed to read directory at path: " + path + " with error: " + ec.message());
    inv.reply->ok(std::move(out));
  });
  c["plugin:fs|write_text_file"] = path_command("path", Access::Write, [](Invocation& inv, const std::string& path) {
    auto text = arg_string(inv, "text");
    if (!text) return inv.reply->err(text.error());
    reply_status(inv, write_all(path, text.value()));
  });
  c["plugin:fs|write_file"] = path_command("path", Access::Write, [](Invocation& inv, const std::string& path) {
    auto b64 = arg_string(inv, "data");
    if (!b64) return inv.reply->err(b64.error());
    gsize len = 0;
    guchar* raw = g_base64_decode(b64.value().c_str(), &len);
    // Built with the decoded length, because binary data may hold zero bytes that would end a C
    // string.
    std::string data(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    reply_status(inv, write_all(path, data));
  });
  c["plugin:fs|mkdir"] = path_command("path", Access::Write, [](Invocation& inv, const std::string& path) {
    std::error_code ec;
    auto recursive = arg_or<bool>(inv, "recursive", false);
    if (!recursive) return inv.reply->err(recursive.error());
    // Without recursive, the parent must exist. A folder that is already there is no error in
    // either case.
    if (recursive.value()) stdfs::create_directories(path, ec);
    else stdfs::create_directory(path, ec);
    if (ec) return inv.reply->err("failed to create directory at path: " + path + " with error: " + ec.message());
    inv.reply->ok(nullptr);
  });
  c["plugin:fs|remove"] = path_command("path", Access::Write, [](Invocation& inv, const std::string& path) {
    std::error_code ec;
    // remove returns false without an error when nothing was there, hence the text supplied below.
    // A folder goes only when it is empty.
    if (!stdfs::remove(path, ec) || ec)
      return inv.reply->err("failed to remove path: " + path + " with error: " +
                            (ec ? ec.message() : std::string("No such file or directory")));
    inv.reply->ok(nullptr);
  });
  // Builds both copy and rename. A copy only reads its source, so a picked file can be copied into
  // the program's folders; a rename takes the source away, so it needs write access at both ends.
  auto two_paths = [](bool copy) {
    return [copy](Invocation& inv) {
      auto from = checked_path(inv, "fromPath", copy ? Access::Read : Access::Write);
      if (!from) return inv.reply->err(from.error());
      auto to = checked_path(inv, "toPath", Access::Write);
      if (!to) return inv.reply->err(to.error());
      std::error_code ec;
      if (copy) {
        // Going through read_all keeps the check on the opened file and the size limit. Only the
        // content goes over, not permissions or times.
        auto data = read_all(inv, from.value());
        if (!data) return inv.reply->err(data.error());
        return reply_status(inv, write_all(to.value(), data.value()));
      }
      // An existing file at the target is replaced. A move to another file system fails, as there
      // is no fallback to copying.
      stdfs::rename(from.value(), to.value(), ec);
      if (ec) return inv.reply->err(std::string(copy ? "failed to copy file: " : "failed to rename: ") + ec.message());
      inv.reply->ok(nullptr);
    };
  };
  c["plugin:fs|copy_file"] = two_paths(true);
  c["plugin:fs|rename"] = two_paths(false);
  return p;
}

}  // namespace shell::plugins
