// Facts about the operating system for the page.
#include <glib.h>
#include <sys/utsname.h>

#include "plugins.hpp"

namespace shell::plugins {

// "zh_CN.UTF-8" -> "zh-CN"; "C" and "POSIX" name no language.
std::optional<std::string> bcp47_from_posix(std::string_view posix) {
  // Cuts off the encoding and the modifier: "de_DE@euro" leaves "de_DE", which ends as "de-DE".
  // With neither sign present, cut is npos and substr keeps the whole text.
  auto cut = posix.find_first_of(".@");
  std::string_view base = posix.substr(0, cut);
  if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
  std::string out(base);
  for (auto& ch : out) {
    if (ch == '_') ch = '-';
  }
  return out;
}

Plugin os() {
  Plugin p;
  p.name = "os";
  auto& c = p.commands;
  c["plugin:os|locale"] = [](Invocation& inv) {
    // The first variable that is set and not empty decides, in the order POSIX gives them.
    // LC_ALL=C therefore answers null even when LANG names a language.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* v = g_getenv(var);
      if (v && *v) {
        auto tag = bcp47_from_posix(v);
        return tag ? inv.reply->ok(*tag) : inv.reply->ok(nullptr);
      }
    }
    inv.reply->ok(nullptr);
  };
  c["plugin:os|platform"] = [](Invocation& inv) { inv.reply->ok("linux"); };
  c["plugin:os|os_type"] = [](Invocation& inv) { inv.reply->ok("linux"); };
  c["plugin:os|family"] = [](Invocation& inv) { inv.reply->ok("unix"); };
  c["plugin:os|exe_extension"] = [](Invocation& inv) { inv.reply->ok(""); };
  c["plugin:os|arch"] = [](Invocation& inv) {
    struct utsname u;
    inv.reply->ok(uname(&u) == 0 ? std::string(u.machine) : std::string("unknown"));
  };
  c["plugin:os|version"] = [](Invocation& inv) {
    struct utsname u;
    // This is the kernel's release, not the distribution's version.
    inv.reply->ok(uname(&u) == 0 ? std::string(u.release) : std::string("unknown"));
  };
  return p;
}

}  // namespace shell::plugins
