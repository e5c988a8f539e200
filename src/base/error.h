// Errors as values: an Error carries the text the system prints, and a kind
// where callers need to tell failures apart. Result<T> is returned by every
// operation that can fail; no exceptions cross our own APIs.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace base {

enum class ErrorKind {
  kGeneric,
  kNotFound,        // a file or program that does not exist
  kTransport,       // no HTTP answer: connect, TLS, time-out, dropped connection
  kEof,             // input ended before the expected bytes
  kDigestMismatch,  // bytes whose SHA-256 digest is not the one expected
  kNotCreated,      // a file that could not be created or given its mode (nothing written)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::kGeneric)
      : text_(std::move(text)), kind_(kind) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::kGeneric;
};

template <class T>
using Result = tl::expected<T, Error>;

// Result of an operation that yields nothing on success.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::kGeneric) {
  return tl::unexpected<Error>(Error(std::move(text), kind));
}

inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

// "prefix: cause" — the usual way a caller adds context; the kind is kept.
inline tl::unexpected<Error> wrap(const Error& cause, std::string_view prefix) {
  return tl::unexpected<Error>(Error(fmt::format("{}: {}", prefix, cause.text()), cause.kind()));
}

// A formatted error: failf("keys not found in: {}, ...", path).
template <class... Args>
tl::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return tl::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

}  // namespace base
