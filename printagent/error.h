#pragma once
// Errors of the print agent: a text, and, when one error wraps another
// ("login failed: %w"), the cause it carries. Errors are shared values, so a
// sentinel such as errUnauthorized can be recognised by identity.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

struct ErrorValue;

/// An error, or none (a null pointer). Copies share identity. Marked
/// [[nodiscard]] so that a call whose error is dropped does not compile
/// quietly: a caller handles it or says with `(void)` why it need not.
struct [[nodiscard]] Error : std::shared_ptr<const ErrorValue> {
  Error() = default;
  Error(std::nullptr_t) {}
  Error(std::shared_ptr<const ErrorValue> p) : std::shared_ptr<const ErrorValue>(std::move(p)) {}
};

struct ErrorValue {
  std::string text;
  Error cause;
};

/// A new error with the given text.
inline Error makeError(std::string text) {
  return std::make_shared<const ErrorValue>(ErrorValue{std::move(text), nullptr});
}

/// Wraps `cause` as "<prefix><cause's text>", carrying `cause` along.
inline Error wrapError(const std::string& prefix, Error cause) {
  std::string text = prefix + (cause ? cause->text : std::string("<nil>"));
  return std::make_shared<const ErrorValue>(ErrorValue{std::move(text), std::move(cause)});
}

/// True when `err` is `target` or wraps it, by identity.
inline bool errorIs(Error err, const Error& target) {
  for (; err; err = err->cause) {
    if (err == target) return true;
  }
  return false;
}

/// The error's text, or "<nil>" for no error.
inline std::string errorText(const Error& err) { return err ? err->text : std::string("<nil>"); }

/// A value together with an error; `value` is meaningful only when `err` is null
/// unless an operation says otherwise (loadConfig returns a record with its error).
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
  bool ok() const { return !err; }
};

/// The system's text for an errno value, in lower case as the messages use it
/// are ("no such file or directory").
inline std::string errnoString(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] = char(s[0] - 'A' + 'a');
  return s;
}

/// A failed file operation: "open /a/b: permission denied".
inline Error pathError(const std::string& op, const std::string& path, int e) {
  return makeError(op + " " + path + ": " + errnoString(e));
}
