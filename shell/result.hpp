// Errors as values: a Result holds either a value or an error text.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
  std::string message;
};

// Index 0 of the variant is the value and index 1 the error. Asking for the side that is not held
// throws std::bad_variant_access, so test ok() first.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

// An empty err_ means success, which is what "return {}" yields. Here error() must not be called
// on a success: dereferencing the empty optional is undefined.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.message)) {}
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *err_; }

 private:
  std::optional<std::string> err_;
};

using Status = Result<void>;

}  // namespace shell
