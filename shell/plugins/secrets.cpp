// Passwords in the desktop's secret store (Secret Service over D-Bus), keyed
// by a text the page chooses (a server id). The value is never logged and
// never written anywhere else.
#include <libsecret/secret.h>

#include "plugins.hpp"

namespace shell::plugins {

namespace {

// The name and schema are built once, from the identifier of the first call; later calls get the
// same schema whatever they pass. Both are static because the schema keeps a pointer into the
// name, and the detached commands use the returned pointer after the handler has ended.
const SecretSchema* schema(const std::string& identifier) {
  static std::string name = identifier + ".Password";
  static const SecretSchema s = {
      name.c_str(), SECRET_SCHEMA_NONE, {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes over the GError and frees it, so the caller must not touch it afterwards. A null error is
// accepted because storing can report failure without setting one.
std::string store_error(GError* e) {
  std::string msg = "The desktop's secret store is not available: ";
  msg += e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return msg;
}

// A missing key and an empty one both come back as errors, so the commands below stop before they
// reach the secret store.
Result<std::string> key_arg(const Invocation& inv) {
  auto key = arg_string(inv, "key");
  if (!key) return key;
  if (key.value().empty()) return Error{"invalid args `key` for command `" + inv.command + "`: empty key"};
  return key;
}

}  // namespace

Plugin secrets() {
  Plugin p;
  p.name = "secrets";
  auto& c = p.commands;
  // The libsecret calls block on D-Bus, so each runs off the GTK thread.
  c["plugin:secrets|get"] = [](Invocation& inv) {
    auto key = key_arg(inv);
    if (!key) return inv.reply->err(key.error());
    // The closure holds copies of the reply handle and the key, since it outlives this handler's
    // local variables.
    run_detached(inv, [reply = inv.reply, key = key.value(), s = schema(inv.app->config().identifier)] {
      GError* err = nullptr;
      // The null after the key ends libsecret's variable list of attributes. A null result without
      // an error means that no password is stored under this key, which the page receives as null,
      // not as a failure.
      gchar* value = secret_password_lookup_sync(s, nullptr, &err, "key", key.c_str(), nullptr);
      if (err) return reply->err(store_error(err));
      if (!value) return reply->ok(nullptr);
      std::string v(value);
      secret_password_free(value);
      reply->ok(std::move(v));
    });
  };
  c["plugin:secrets|set"] = [](Invocation& inv) {
    auto key = key_arg(inv);
    if (!key) return inv.reply->err(key.error());
    auto value = arg_string(inv, "value");
    if (!value) return inv.reply->err(value.error());
    // The label is what a keyring manager shows to the user; lookups match the key attribute, not
    // this text.
    std::string label = inv.app->config().product_name + " server password";
    run_detached(inv, [reply = inv.reply, key = key.value(), value = value.value(), label,
                  s = schema(inv.app->config().identifier)] {
      GError* err = nullptr;
      // Storing under a key that already exists replaces the old password.
      gboolean ok = secret_password_store_sync(s, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &err,
                                               "key", key.c_str(), nullptr);
      if (!ok || err) return reply->err(store_error(err));
      reply->ok(nullptr);
    });
  };
  c["plugin:secrets|delete"] = [](Invocation& inv) {
    auto key = key_arg(inv);
    if (!key) return inv.reply->err(key.error());
    run_detached(inv, [reply = inv.reply, key = key.value(), s = schema(inv.app->config().identifier)] {
      GError* err = nullptr;
      // The return value is ignored because false without an error just means nothing matched:
      // deleting an unknown key succeeds.
      secret_password_clear_sync(s, nullptr, &err, "key", key.c_str(), nullptr);
      if (err) return reply->err(store_error(err));
      reply->ok(nullptr);
    });
  };
  return p;
}

}  // namespace shell::plugins
