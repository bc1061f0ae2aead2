// The main thread's event loop. All window and web-view work happens on it;
// other threads hand it closures with post().
#pragma once

#include <functional>
#include <memory>

#include "shell/runtime.h"

namespace quillora::shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Queues the closure for the main thread; callable from any thread.
  virtual void post(std::move_only_function<void()> closure) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs until quit(); returns the status quit() was given.
  virtual int run() = 0;
  virtual void quit(int status) = 0;
};

template <class R>
struct CompletionOf {
  using type = void(R);
};
template <>
struct CompletionOf<void> {
  using type = void();
};

// Runs the closure on the main thread and resumes the awaiting task with its value.
template <class F>
Task<std::invoke_result_t<F>> on_main(MainLoop& loop, F closure) {
  using R = std::invoke_result_t<F>;
  using Signature = typename CompletionOf<R>::type;
  return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
      [&loop](auto handler, F closure) {
        auto ex = asio::get_associated_executor(handler);
        loop.post([closure = std::move(closure), handler = std::move(handler), ex]() mutable {
          if constexpr (std::is_void_v<R>) {
            closure();
            asio::post(ex, std::move(handler));
          } else {
            asio::post(ex, [handler = std::move(handler), value = closure()]() mutable {
              std::move(handler)(std::move(value));
            });
          }
        });
      },
      asio::use_awaitable, std::move(closure));
}

}  // namespace quillora::shell
