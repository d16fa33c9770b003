#pragma once
// The shell's one way for an operation that can fail to answer: its value, or
// the reason as one plain text (for the user or the log; no error codes).

#include <string>
#include <utility>
#include <variant>

/// The reason an operation failed.
struct Error {
  std::string text;
};

/// A value of T, or an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  /// The value; only when ok().
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  /// The reason; only when !ok().
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Error> state_;
};

/// For operations with nothing to give back but success.
struct Done {};
