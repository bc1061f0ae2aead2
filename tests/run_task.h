// Runs a task on the runtime and waits for its value on the test's thread.
#pragma once

#include <future>

#include "shell/runtime.h"

namespace quillora::testing {

template <class T>
T run_task(shell::Runtime& runtime, shell::Task<T> task) {
  std::promise<T> done;
  auto wrapper = [](shell::Task<T> inner, std::promise<T>& result) -> shell::Task<void> {
    auto value = co_await std::move(inner);
    result.set_value(std::move(value));
  };
  runtime.spawn(wrapper(std::move(task), done));
  return done.get_future().get();
}

inline void run_task(shell::Runtime& runtime, shell::Task<void> task) {
  std::promise<void> done;
  auto wrapper = [](shell::Task<void> inner, std::promise<void>& result) -> shell::Task<void> {
    co_await std::move(inner);
    result.set_value();
  };
  runtime.spawn(wrapper(std::move(task), done));
  done.get_future().get();
}

}  // namespace quillora::testing
