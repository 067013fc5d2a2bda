#pragma once
// Errors are values. An Error carries its text and the chain of causes it wraps, so a caller can
// ask whether a known error (a sentinel such as ErrOrderAlreadyAdvanced) is anywhere inside it.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quintaro::core {

class Error {
 public:
  // A new error with its own identity. Copies share the identity, so a sentinel is simply a
  // global Error and Is() finds it through any number of wraps.
  explicit Error(std::string message);

  const std::string& message() const { return node_->message; }
  const char* what() const { return node_->message.c_str(); }

  // True when this error, or any error it wraps or joins, is `target`.
  bool Is(const Error& target) const;

  // The direct causes: one for a wrap, two or more for a join, none for a leaf.
  std::vector<Error> Causes() const;

  friend Error Wrap(std::string_view context, const Error& cause);
  friend Error Join(const Error& a, const Error& b, std::string_view separator);

 private:
  struct Node {
    std::string message;
    std::vector<std::shared_ptr<const Node>> causes;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  static bool Contains(const Node* node, const Node* target);

  std::shared_ptr<const Node> node_;
};

// "context: cause". The context is a short lower-case English phrase, or an operator text.
Error Wrap(std::string_view context, const Error& cause);
// Both causes in one error ("a\nb", or joined by `separator`); Is() matches either.
Error Join(const Error& a, const Error& b, std::string_view separator = "\n");

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

template <class T = void>
using Result = std::expected<T, Error>;

// return Fail("bad value {}", v);
template <class... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> Fail(const Error& err) { return std::unexpected<Error>(err); }

// return WrapFail("archive commit", r.error());
inline std::unexpected<Error> WrapFail(std::string_view context, const Error& cause) {
  return std::unexpected<Error>(Wrap(context, cause));
}

// The two ways a Context ends. Told apart by identity.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

}  // namespace quintaro::core

template <>
struct fmt::formatter<quintaro::core::Error> : fmt::formatter<std::string_view> {
  auto format(const quintaro::core::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
