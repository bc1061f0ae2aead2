// Failures are values: the error text is exactly what the interface receives.
#pragma once

#include <expected>
#include <string>

namespace quillora {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace quillora

// Evaluates a Result-returning expression; returns its error from the enclosing function.
#define QUILLORA_TRY(expr)                                        \
  do {                                                            \
    auto quillora_try_result_ = (expr);                           \
    if (!quillora_try_result_) {                                  \
      return ::quillora::fail(std::move(quillora_try_result_).error()); \
    }                                                             \
  } while (0)
