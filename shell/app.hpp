// The webview application shell: the GTK main loop, windows by label with
// one web view each, the custom URI scheme that serves the embedded files,
// the command bridge with its capability check, events to the page, plugins
// and application exit.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "acl.hpp"
#include "assets.hpp"
#include "result.hpp"
#include "store.hpp"
#include "tray.hpp"

namespace shell {

using json = nlohmann::json;

// The page's origin: this scheme with host "localhost".
inline constexpr const char* kScheme = "kestrix";
inline constexpr const char* kOrigin = "kestrix://localhost";

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Kestrix";
  int width = 800;
  int height = 600;
  // The smallest size the window may be given (0: no limit).
  int min_width = 0;
  int min_height = 0;
  bool decorations = true;
  bool transparent = false;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::vector<WindowConfig> windows;
  json updater = json::object();
  // Certificate authorities the updater trusts in place of the system's.
  // Set only by test entry points (a local release server); never read from
  // the configuration or the environment.
  std::string updater_ca_bundle;
};

// Everything the program hands to the shell to build the application.
struct Package {
  AppConfig config;
  GrantTable grants;
  AssetTable assets;
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32, RGBA rows
};

class App;

// The one reply to one command call. It can be answered from any thread; the
// answer crosses to the page on the main thread. A call never answered is
// answered with an error when the last reference goes.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void ok(json value) = 0;
  virtual void err(std::string text) = 0;
};

struct Invocation {
  App* app = nullptr;
  std::string command;
  json args;
  CallOrigin origin;
  std::shared_ptr<Reply> reply;
};

// Returns false when the name is not one of its commands.
using InvokeHandler = std::function<bool(Invocation&)>;
using PluginCommand = std::function<void(Invocation&)>;

struct Plugin {
  std::string name;
  std::function<Status(App&)> init;  // may be empty
  std::map<std::string, PluginCommand> commands;  // "plugin:<group>|<cmd>"
};

class Window {
 public:
  const std::string& label() const { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool has_bridge() const { return bridge_; }
  App& app() const { return *app_; }

  Status show();
  Status hide();
  Status unminimize();
  Status set_focus();
  Status close();  // a close request: the window-event handler may prevent it
  Status minimize();
  Status maximize();
  Status toggle_maximize();
  // Starts a window move from the last primary-button press in the page.
  Status start_dragging();
  Result<bool> is_visible() const;
  bool is_maximized() const { return maximized_; }
  bool is_minimized() const { return minimized_; }
  bool is_fullscreen() const { return fullscreen_; }
  bool is_focused() const { return focused_; }

 private:
  friend class App;
  friend struct WindowSignals;
  App* app_ = nullptr;
  bool maximized_ = false, minimized_ = false, fullscreen_ = false, focused_ = false;
  int last_width_ = 0, last_height_ = 0;
  // The last button press in the page, which a drag starts from.
  struct Press {
    int button = 0;
    int root_x = 0, root_y = 0;
    guint32 time = 0;
  } last_press_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool bridge_ = false;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Resized };

struct WindowEvent {
  WindowEventKind kind;
  bool prevent = false;  // set by the handler to keep a window from closing
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int code = 0;
};

class Builder {
 public:
  Builder& plugin(Plugin p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  Builder& setup(std::function<Status(App&)> hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Builder& on_window_event(std::function<void(Window&, WindowEvent&)> h) {
    window_event_ = std::move(h);
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h) {
    invoke_ = std::move(h);
    return *this;
  }
  // Observes every event the page or the program emits, before delivery.
  Builder& on_emit(std::function<void(const std::string&, const json&)> observer) {
    on_emit_ = std::move(observer);
    return *this;
  }
  // A script added to every page that has the bridge, before its own scripts.
  Builder& user_script(std::string js) {
    user_scripts_.push_back(std::move(js));
    return *this;
  }
  Builder& automation(bool on) {
    automation_ = on;
    return *this;
  }

 private:
  friend class App;
  std::vector<Plugin> plugins_;
  std::function<Status(App&)> setup_;
  std::function<void(Window&, WindowEvent&)> window_event_;
  InvokeHandler invoke_;
  std::function<void(const std::string&, const json&)> on_emit_;
  std::vector<std::string> user_scripts_;
  bool automation_ = false;
};

class App {
 public:
  // Builds the application: checks the package, registers the shell's own
  // command groups, then initialises the plugins in registration order.
  static Result<std::unique_ptr<App>> build(Builder builder, Package package);
  ~App();

  // Runs the main loop until exit; returns the exit status.
  int run(std::function<void(App&, const RunEvent&)> on_run_event);
  void exit(int code);

  const AppConfig& config() const { return package_.config; }
  const Package& package() const { return package_; }
  StoreRegistry& stores() { return stores_; }
  Window* window(const std::string& label);
  std::vector<std::string> window_labels() const;

  // Opens a window; with_bridge gives its page the command bridge.
  Result<Window*> create_window(const WindowConfig& cfg, bool with_bridge);
  // Sends an event to every window that has the bridge.
  void emit(const std::string& event, const json& payload);
  // Sends an event whose payload is lines of text. While it waits for a page
  // that is behind, the same event's next lines join it, joined by a line
  // feed: a fast stream then reaches a busy page as a few large events.
  void emit_lines(const std::string& event, std::string lines);
  // Bytes of the lines event `event` still waiting for the page.
  static std::size_t lines_waiting(const std::string& event);
  // Waits, on any thread but the main one, while more than `budget` bytes
  // of the lines event `event` wait for the page: a producer that waits here
  // slows to the page's pace instead of queueing without end. Asks stop()
  // every 100 ms; false when it said to stop.
  static bool wait_for_page(const std::string& event, std::size_t budget, const std::function<bool()>& stop);
  // Drops the lines of `event` that still wait for the page (a cancelled
  // stream's) and gives their memory back.
  static void drop_waiting_lines(const std::string& event);
  // Runs fn on the main thread (at once when already there).
  static void post_main(std::function<void()> fn);

  // Files and folders the user picked in a dialog: readable for this run.
  void allow_path(const std::string& resolved);
  bool path_picked(const std::string& resolved) const;

  // Problems with the user's files found while running (a damaged settings
  // file moved aside, a database that cannot be read). Kept for the page,
  // which asks for them when it starts, and sent to it as the event
  // "kestrix://file-notice". Any thread.
  void report_notice(json notice);
  json notices() const;

  // Hooks run when the process is about to end or to be replaced by a new
  // one: they save pending data and give up the single-instance name.
  void add_exit_hook(std::function<void()> hook) { exit_hooks_.push_back(std::move(hook)); }
  void run_exit_hooks();

  // Tray icons by id.
  Status add_tray(TrayOptions options);
  bool has_tray(const std::string& id) const { return trays_.count(id) != 0; }
  void remove_tray(const std::string& id) { trays_.erase(id); }

  // The dispatch of one bridge call; public so tests can drive it.
  void dispatch(Invocation inv);

 private:
  friend struct AppAccess;
  App() = default;
  void open_configured_windows();
  void window_closed(Window* w);
  // Runs the window-event handler for a close request; true keeps it open.
  bool close_requested(Window& w);

  Package package_;
  Builder builder_;
  StoreRegistry stores_;
  std::map<std::string, PluginCommand> plugin_commands_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  mutable std::mutex notices_mu_;
  json notices_ = json::array();
  mutable std::mutex picked_mu_;
  std::vector<std::string> picked_;
  std::vector<std::function<void()>> exit_hooks_;
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  std::function<void(App&, const RunEvent&)> on_run_event_;
  WebKitWebContext* context_ = nullptr;
  bool setup_done_ = false;
};

// Added to every page with the bridge: a primary-button press on an element
// marked data-drag-region (outside its controls) starts a window move.
extern const char* const kDragRegionScript;

// Argument readers that reject a missing or mistyped key with the shell's
// argument error, naming the key and the command.
Result<std::string> arg_string(const Invocation& inv, const char* key);
Result<bool> arg_bool(const Invocation& inv, const char* key);
Result<std::int64_t> arg_int64(const Invocation& inv, const char* key);

// Optional arguments: a missing key or null gives the fallback, any other
// type than the expected one is the argument error. field_or reads a key of
// an object argument named `object` the same way.
template <class T>
Result<T> arg_or(const Invocation& inv, const char* key, T fallback);
template <class T>
Result<T> field_or(const Invocation& inv, const json& object_value, const char* object, const char* key, T fallback);

// Wraps a command's work so that an exception escaping it becomes the
// call's error reply instead of ending the process.
std::function<void()> guarded(std::shared_ptr<Reply> reply, std::string command, std::function<void()> work);
// The one way a command's work leaves the calling thread for a thread of
// its own: guarded as above; a thread that cannot start is the call's error.
void run_detached(const Invocation& inv, std::function<void()> work);

// Answers the call with null on success or the error text.
void reply_status(const Invocation& inv, const Status& st);

std::string unknown_command(const std::string& name);

}  // namespace shell
