// Launch at login through an XDG autostart entry.
#include <glib.h>

#include <filesystem>
#include <fstream>

#include "autostart.hpp"
#include "plugins.hpp"

namespace shell::plugins {

// Turns launch at login on and off by writing, deleting and looking for one desktop-entry file
// under the user's config folder. Enabling reads the running executable's path from the kernel,
// quotes it and the arguments fixed at registration into an Exec line, and replaces the file
// whole. That file is the only state, so the three commands must all take its path from this
// function to agree.
std::string autostart_entry_path(const std::string& entry_name) {
  return std::string(g_get_user_config_dir()) + "/autostart/" + entry_name + ".desktop";
}

// Quotes an argument for an Exec line when it needs it, escaping as the
// desktop-entry format asks.
static std::string exec_quote(const std::string& arg) {
  // An argument such as --hidden passes bare, while 50% a holds a space and a percent sign and
  // becomes "50%% a", quotes included.
  if (arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos) return arg;
  std::string out = "\"";
  for (char ch : arg) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') out += '\\';
    if (ch == '%') out += '%';
    out += ch;
  }
  return out + "\"";
}

std::string autostart_entry(const std::string& entry_name, const std::string& exe, const std::vector<std::string>& args) {
  std::string exec = exec_quote(exe);
  for (const auto& a : args) exec += " " + exec_quote(a);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + entry_name + "\nComment=" + entry_name +
         " startup script\nExec=" + exec + "\nStartupNotify=false\nTerminal=false\n";
}

Plugin autostart(std::vector<std::string> args, std::string entry_name) {
  Plugin p;
  p.name = "autostart";
  auto& c = p.commands;
  c["plugin:autostart|enable"] = [args, entry_name](Invocation& inv) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return inv.reply->err("cannot find the program's executable: " + ec.message());
    std::string path = autostart_entry_path(entry_name);
    // A failure here is left to the stream: without the folder the open fails, the write does
    // nothing and the check below answers with the error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << autostart_entry(entry_name, exe, args);
    if (!out) return inv.reply->err("cannot write the autostart entry " + path);
    inv.reply->ok(nullptr);
  };
  c["plugin:autostart|disable"] = [entry_name](Invocation& inv) {
    std::error_code ec;
    // A file that is already gone is no error, so disabling twice succeeds.
    std::filesystem::remove(autostart_entry_path(entry_name), ec);
    if (ec) return inv.reply->err("cannot remove the autostart entry: " + ec.message());
    inv.reply->ok(nullptr);
  };
  c["plugin:autostart|is_enabled"] = [entry_name](Invocation& inv) {
    std::error_code ec;
    inv.reply->ok(std::filesystem::exists(autostart_entry_path(entry_name), ec));
  };
  return p;
}

}  // namespace shell::plugins
