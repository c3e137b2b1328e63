/*
 * Turns the compiled-in data into the Package the application starts from: the JSON configuration
 * is read first, then the grants, front-end files and icon are added. A failure on the way ends it
 * with an error and no partly filled package.
 */
#include "context.hpp"

#include "package_data.hpp"

namespace kestrix {

shell::Result<shell::Package> build_application_context() {
  // With exceptions turned off, a syntax error yields a discarded value, which the next line
  // tests.
  auto cfg = nlohmann::json::parse(package_data::config_json(), nullptr, false);
  if (cfg.is_discarded() || !cfg.is_object()) return shell::Error{"configuration is not valid JSON"};
  shell::Package pkg;
  try {
    pkg.config.product_name = cfg.at("productName").get<std::string>();
    pkg.config.version = cfg.at("version").get<std::string>();
    pkg.config.identifier = cfg.at("identifier").get<std::string>();
    pkg.config.package_name = cfg.at("packageName").get<std::string>();
    // at() throws for a missing key, which the catch below turns into an error.
    for (const auto& w : cfg.at("app").at("windows")) {
      shell::WindowConfig wc;
      // Optional keys fall back to the WindowConfig defaults, but a value of the wrong type still
      // throws.
      wc.label = w.value("label", wc.label);
      wc.url = w.value("url", wc.url);
      wc.title = w.value("title", pkg.config.product_name);
      wc.width = w.value("width", wc.width);
      wc.height = w.value("height", wc.height);
      wc.min_width = w.value("minWidth", wc.min_width);
      wc.min_height = w.value("minHeight", wc.min_height);
      wc.decorations = w.value("decorations", wc.decorations);
      wc.transparent = w.value("transparent", wc.transparent);
      wc.resizable = w.value("resizable", wc.resizable);
      wc.visible = w.value("visible", wc.visible);
      wc.focus = w.value("focus", wc.focus);
      pkg.config.windows.push_back(std::move(wc));
    }
    pkg.config.updater = cfg.at("plugins").value("updater", nlohmann::json::object());
  } catch (const nlohmann::json::exception& e) {
    return shell::Error{std::string("configuration: ") + e.what()};
  }
  auto grants = shell::GrantTable::from_json(package_data::capabilities_json());
  if (!grants) return shell::Error{grants.error()};
  pkg.grants = std::move(grants.value());
  pkg.assets = package_data::assets();
  pkg.icon_rgba = package_data::window_icon_rgba();
  return pkg;
}

}  // namespace kestrix
