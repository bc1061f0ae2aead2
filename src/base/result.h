// Failures are values: the error text is exactly what the interface receives.
#pragma once

#include <expected>
#include <string>

namespace quillora {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace quillora

// Evaluates a Result-returning expression; returns its error from the enclosing function.
#define QUILLORA_TRY(expr)                                              \
  do {                                                                  \
    auto quillora_try_result_ = (expr);                                 \
    if (!quillora_try_result_) {                                        \
      return ::quillora::fail(std::move(quillora_try_result_).error()); \
    }                                                                   \
  } while (0)

// Declares `name` with the value of a Result-returning expression, or returns its error.
// `name` is the identifier the macro declares: it cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QUILLORA_TRY_ASSIGN(name, expr)                                            \
  auto name##_result_ = (expr);                                                    \
  if (!name##_result_) return ::quillora::fail(std::move(name##_result_).error()); \
  auto name = std::move(*name##_result_)
// NOLINTEND(bugprone-macro-parentheses)
