/*
 * Starts the program and ties the shell's callbacks to its window and tray behaviour. run() reads
 * the arguments, registers plugins and handlers on a builder, gets the package from a separate
 * thread, builds the app from both and then exits with the code its loop returns. The close
 * handler hides the window "main" only after ensure_way_back reports a tray icon, and the tray
 * menu or a second launch brings it back. Commands from the page arrive in invoke_handler, which
 * answers them itself or passes them to the function that will.
 */
#include "lib.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "../shell/paths.hpp"
#include "../shell/plugins/plugins.hpp"
#include "../shell/single_instance.hpp"
#include "commands.hpp"
#include "context.hpp"
#include "http_client.hpp"
#include "http_plugin.hpp"

namespace kestrix {

namespace {

// The icon is created, looked up and removed under this one id, which is how create_tray_icon
// notices that it already exists.
constexpr const char* kTrayId = "main-tray";

// Builds the package on a thread of its own with an 8 MiB stack and waits
// for it; any failure ends the process with status 101.
shell::Package build_package_on_thread() {
  // Lives on this function's stack while the thread writes through a pointer to it, so the join
  // below must come before any read or return. An empty optional means that the thread stored
  // nothing.
  struct Slot {
    std::optional<shell::Result<shell::Package>> result;
  } slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno, so the message below uses
  // rc.
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Slot*>(p)->result.emplace(build_application_context());
        return nullptr;
      },
      &slot);
  // The new thread no longer needs the attributes once it is created, and destroying them before
  // the check covers both outcomes.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  // Thread names are limited to 15 bytes; "context creation" is cut to fit.
  pthread_setname_np(thread, "context creatio");
  // Also makes the thread's write to the slot visible here.
  pthread_join(thread, nullptr);
  // The empty case is tested first, because only a filled optional may be dereferenced.
  if (!slot.result || !slot.result->ok()) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 slot.result ? slot.result->error().c_str() : "no result");
    std::exit(101);
  }
  return std::move(slot.result->value());
}

}  // namespace

// Only the exact text counts: "--autostart=1" is not a match. The autostart plugin in run() is
// given the same flag, so the two must change together.
bool start_hidden_from(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--autostart") return true;
  }
  return false;
}

// A package or an app that cannot be built ends the process with status 101; otherwise the loop's
// own code becomes the exit status.
void run(const std::function<void(shell::Package&)>& adjust) {
  const std::vector<std::string> args = shell::process_args();
  const bool start_hidden = start_hidden_from(args);
  bool automation = false;
  for (const auto& a : args) automation = automation || a == "--automation";

  shell::Builder builder;
  // The plugins, in the order the shell initialises them.
  builder.plugin(shell::single_instance_plugin(args, on_second_instance))
      .plugin(shell::plugins::sql())
      .plugin(shell::plugins::store())
      .plugin(http_plugin())
      .plugin(shell::plugins::opener())
      .plugin(shell::plugins::updater())
      .plugin(shell::plugins::dialog())
      .plugin(shell::plugins::process())
      .plugin(shell::plugins::autostart({"--autostart"}, "Kestrix"))
      .plugin(shell::plugins::fs())
      .plugin(shell::plugins::os())
      .plugin(shell::plugins::secrets())
      .user_script(shell::plugins::kLinkClickScript)
      .setup([start_hidden](shell::App& app) { return setup_hook(app, start_hidden); })
      .on_window_event(handle_window_event)
      .invoke_handler(invoke_handler)
      .automation(automation);
  // Only the variable's presence counts, so a value of 0 turns the trace on as well.
  if (g_getenv("KESTRIX_TRACE_STARTUP")) {
    // For the start-up benchmark: say when the page's first frame is on
    // screen, and print the timeline the page sends with it.
    builder.on_emit([](const std::string& event, const nlohmann::json& payload) {
      if (event == "kestrix://first-render") {
        std::printf("[startup] first render\n%s\n", payload.dump().c_str());
        // Output to a pipe is buffered in blocks, so a program waiting for this line might not see
        // it without the flush.
        std::fflush(stdout);
      }
    });
  }

  // The clock counts microseconds from an arbitrary point, so only differences between the printed
  // times mean something: 1234567 prints as 1235 ms.
  auto trace = [](const char* what) {
    if (g_getenv("KESTRIX_TRACE_STARTUP")) std::printf("[startup] %s at %.0f ms\n", what, g_get_monotonic_time() / 1000.0);
  };
  trace("run");
  shell::Package package = build_package_on_thread();
  // The default argument is an empty function, and calling that would throw. The change has to
  // happen here, before the package is moved into the app.
  if (adjust) adjust(package);
  trace("package built");
  auto app = shell::App::build(std::move(builder), std::move(package));
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    std::exit(101);
  }
  trace("app built");
  int code = app.value()->run(handle_run_event);
  std::fflush(stdout);
  std::exit(code);
}

shell::Status setup_hook(shell::App& app, bool start_hidden) {
  // A tray host that goes away takes the way back to a hidden window with
  // it: the window comes back.
  shell::Tray::on_host_change(&app, [&app](bool present) {
    if (present) return;
    // With the stale icon gone, has_tray is false again and a later ensure_way_back can create a
    // new one.
    app.remove_tray(kTrayId);
    shell::Window* w = app.window("main");
    // A failed visibility query leaves the window as it is.
    if (w && w->is_visible().ok() && !w->is_visible().value()) bring_to_front(*w);
  });
  if (should_minimize_to_tray(app)) {
    // A desktop without a tray still runs the program; closing then closes.
    if (auto st = create_tray_icon(app); !st)
      std::fprintf(stderr, "[tray] cannot create the tray icon: %s\n", st.error().c_str());
  }
  shell::Window* main = app.window("main");
  if (main) {
    std::printf("Vibrancy disabled on Linux\n");
    std::fflush(stdout);
  }
  // The icon is requested here even when the close-to-tray choice is off, in which case the block
  // above made none.
  if (start_hidden && main) {
    ensure_way_back(app);
    (void)main->hide();
  }
  return {};
}

void handle_run_event(shell::App&, const shell::RunEvent&) {}

// Each early return leaves event.prevent untouched, so the close goes ahead.
void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // Windows the page opens itself close normally: hidden, they could never
  // be reached again.
  if (window.label() != "main") return;
  shell::App& app = window.app();
  if (!should_minimize_to_tray(app)) return;
  if (!ensure_way_back(app)) return;
  event.prevent = true;
  (void)window.hide();
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  if (shell::Window* w = app.window("main")) bring_to_front(*w);
}

shell::Status create_tray_icon(shell::App& app) {
  if (app.has_tray(kTrayId)) return {};
  shell::TrayOptions opt;
  opt.id = kTrayId;
  opt.icon_rgba = app.package().icon_rgba;
  opt.tooltip = app.config().product_name;
  // The ids "show" and "quit" are compared in handle_tray_menu_event, and "show" is named again
  // below; the labels can change freely.
  opt.menu = {{"show", "Show Window"}, {"", ""}, {"quit", "Quit"}};
  opt.on_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
  opt.secondary_item = "show";  // a middle click on the icon shows the window
  opt.icon_dir = shell::app_dir(shell::AppDir::Cache, app.config().identifier);
  return app.add_tray(std::move(opt));
}

void handle_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == "show") {
    if (shell::Window* w = app.window("main")) bring_to_front(*w);
  } else if (item_id == "quit") {
    // Leaves through the app and not by closing the window, which handle_window_event could turn
    // into a hide.
    app.exit(0);
  }
}

bool ensure_way_back(shell::App& app) {
  if (app.has_tray(kTrayId)) return true;
  if (!shell::Tray::available()) return false;
  if (auto st = create_tray_icon(app); !st) {
    std::fprintf(stderr, "[tray] cannot create the tray icon: %s\n", st.error().c_str());
    return false;
  }
  return true;
}

// The result says only whether the name is known: "greet" without a name replies with an error and
// still returns true.
bool invoke_handler(shell::Invocation& inv) {
  if (inv.command == "greet") {
    auto name = shell::arg_string(inv, "name");
    if (!name) inv.reply->err(name.error());
    else inv.reply->ok("Hello, " + name.value() + "! Kestrix greets you from its native side.");
    return true;
  }
  if (inv.command == "file_notices") {
    inv.reply->ok(inv.app->notices());
    return true;
  }
  if (inv.command == "show_window") {
    shell::reply_status(inv, show_window(*inv.app));
    return true;
  }
  if (inv.command == "hide_window") {
    shell::reply_status(inv, hide_window(*inv.app));
    return true;
  }
  // A missing or mistyped "visible" changes nothing and is answered with an error.
  if (inv.command == "set_tray_icon_visibility") {
    auto visible = shell::arg_bool(inv, "visible");
    if (!visible) {
      inv.reply->err(visible.error());
    } else if (visible.value()) {
      shell::reply_status(inv, create_tray_icon(*inv.app));
    } else {
      inv.app->remove_tray(kTrayId);
      inv.reply->ok(nullptr);
    }
    return true;
  }
  // The HTTP relay: both run on the worker pool and answer from there.
  if (inv.command == "fetch_request") {
    fetch_request(inv);
    return true;
  }
  if (inv.command == "fetch_stream_request") {
    fetch_stream_request(inv);
    return true;
  }
  // Answered directly and not from the pool, so busy workers cannot delay a cancel; it only looks
  // up the stream and sets its flag.
  if (inv.command == "cancel_stream_request") {
    cancel_stream_request(inv);
    return true;
  }
  return false;
}

}  // namespace kestrix
