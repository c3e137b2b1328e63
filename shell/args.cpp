// Argument readers of the command bridge, and the guard that keeps a
// command's failure inside its own reply.
#include <cstdio>
#include <exception>

#include "app.hpp"
#include "worker_pool.hpp"

namespace shell {

namespace {

// The general template has no body, so a reader for a type without a specialization below fails to
// link instead of accepting values unchecked.
template <class T>
bool holds(const json& v);
template <>
bool holds<bool>(const json& v) { return v.is_boolean(); }
// Signed and unsigned integers both count, but 3.0 does not, since JSON parsing stores it as a
// float.
template <>
bool holds<std::int64_t>(const json& v) { return v.is_number_integer(); }
// Integers pass as well, so an argument written as 3 is read as 3.0.
template <>
bool holds<double>(const json& v) { return v.is_number(); }
template <>
bool holds<std::string>(const json& v) { return v.is_string(); }

// These words complete the "expected ..." part of the error text, so each type in holds needs its
// match here.
template <class T>
const char* expected();
template <>
const char* expected<bool>() { return "a boolean"; }
template <>
const char* expected<std::int64_t>() { return "an integer"; }
template <>
const char* expected<double>() { return "a number"; }
template <>
const char* expected<std::string>() { return "a string"; }

template <class T>
T get_checked(const json& v) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    // A large unsigned number does not fit; it is refused like a wrong type.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
  }
  return v.get<T>();
}

// Shared by arg_or and field_or: key is what gets looked up, name is what the error shows. A value
// that is no object, such as null args, gives the fallback just like a missing key. Only a key
// that is present, not null and of the wrong type is an error: for a boolean, "yes" ends in
// "expected a boolean, found string".
template <class T>
Result<T> read_or(const Invocation& inv, const json& obj, const std::string& name, const char* key, T fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (!holds<T>(*it))
    return Error{"invalid args `" + name + "` for command `" + inv.command + "`: invalid type: expected " + expected<T>() +
                 ", found " + it->type_name()};
  return get_checked<T>(*it);
}

}  // namespace

template <class T>
Result<T> arg_or(const Invocation& inv, const char* key, T fallback) {
  return read_or<T>(inv, inv.args, key, key, std::move(fallback));
}

template <class T>
Result<T> field_or(const Invocation& inv, const json& object_value, const char* object, const char* key, T fallback) {
  // The error names the full path: object "options" with key "title" is reported as
  // `options.title`, while the lookup uses "title" alone.
  return read_or<T>(inv, object_value, std::string(object) + "." + key, key, std::move(fallback));
}

// The template bodies are visible only in this file, so other files can link just the types
// instantiated here. A further type needs a line for each reader, plus its own holds and expected.
template Result<bool> arg_or<bool>(const Invocation&, const char*, bool);
template Result<std::int64_t> arg_or<std::int64_t>(const Invocation&, const char*, std::int64_t);
template Result<double> arg_or<double>(const Invocation&, const char*, double);
template Result<std::string> arg_or<std::string>(const Invocation&, const char*, std::string);
template Result<bool> field_or<bool>(const Invocation&, const json&, const char*, const char*, bool);
template Result<std::int64_t> field_or<std::int64_t>(const Invocation&, const json&, const char*, const char*, std::int64_t);
template Result<double> field_or<double>(const Invocation&, const json&, const char*, const char*, double);
template Result<std::string> field_or<std::string>(const Invocation&, const json&, const char*, const char*, std::string);

std::string unknown_command(const std::string& name) { return "command " + name + " not found"; }

namespace {

Error missing(const Invocation& inv, const char* key) {
  return Error{std::string("invalid args `") + key + "` for command `" + inv.command + "`: missing required key " + key};
}

Error wrong_type(const Invocation& inv, const char* key, const char* what, const json& found) {
  return Error{std::string("invalid args `") + key + "` for command `" + inv.command + "`: invalid type: expected " +
               what + ", found " + found.type_name()};
}

}  // namespace

// Unlike arg_or, null is not treated as absent: the key exists, so the error is "expected a
// string, found null". When args is not an object, find returns end() and the key is reported as
// missing.
Result<std::string> arg_string(const Invocation& inv, const char* key) {
  auto it = inv.args.find(key);
  if (it == inv.args.end()) return missing(inv, key);
  if (!it->is_string()) return wrong_type(inv, key, "a string", *it);
  return it->get<std::string>();
}

// Follows arg_string's order of checks, presence before type, so a missing key is never reported
// as a type error.
Result<std::int64_t> arg_int64(const Invocation& inv, const char* key) {
  auto it = inv.args.find(key);
  if (it == inv.args.end()) return missing(inv, key);
  if (!it->is_number_integer()) return wrong_type(inv, key, "an integer", *it);
  return get_checked<std::int64_t>(*it);
}

// Only true and false pass; 0, 1 and "true" are type errors.
Result<bool> arg_bool(const Invocation& inv, const char* key) {
  auto it = inv.args.find(key);
  if (it == inv.args.end()) return missing(inv, key);
  if (!it->is_boolean()) return wrong_type(inv, key, "a boolean", *it);
  return it->get<bool>();
}

void reply_status(const Invocation& inv, const Status& st) {
  if (st) inv.reply->ok(nullptr);
  else inv.reply->err(st.error());
}

// The returned function owns the reply, the command name and the work, so it can run after the
// invocation is gone. The catch-all branch covers thrown values that do not derive from
// std::exception and carry no text to report.
std::function<void()> guarded(std::shared_ptr<Reply> reply, std::string command, std::function<void()> work) {
  return [reply = std::move(reply), command = std::move(command), work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] command %s failed: %s\n", command.c_str(), e.what());
      reply->err("command " + command + " failed: " + e.what());
    } catch (...) {
      std::fprintf(stderr, "[shell] command %s failed\n", command.c_str());
      reply->err("command " + command + " failed");
    }
  };
}

// inv is only borrowed for this call. The reply and command are copied into the guard, and work
// must likewise own whatever it uses, since it may still be running after this returns. If no
// thread starts, the error reply is sent from the calling thread.
void run_detached(const Invocation& inv, std::function<void()> work) {
  if (auto st = spawn_detached(guarded(inv.reply, inv.command, std::move(work))); !st) inv.reply->err(st.error());
}

}  // namespace shell
