// Commands as data: a name, a mode and a function whose parameters say what it
// needs. Sent arguments (by value) are decoded from the request's camelCase
// keys; injected ones (App&, CallingWindow, a state item T&) come from the
// shell and take no key. Decoding rules: unknown keys are ignored; a missing or
// mistyped argument rejects the call before the function runs; std::optional
// arguments may be absent or null; u32/u64 accept only non-negative whole numbers.
#pragma once

#include "base/json.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/runtime.h"

namespace quillora::shell {

// json: see base/json.h

enum class Mode {
  Now,   // runs on the main thread and answers before the next request is handled
  Task,  // runs on the runtime; answers when it ends
};

struct Invocation {
  App& app;
  std::string command;
  std::string label;  // the calling window, set by the shell
  json args;          // always an object
};

struct Outcome {
  bool ok = true;
  json value;            // the result, or the error
  bool answered = true;  // false for commands that never answer
};

// A sent argument as the interface writes it: its key and its TypeScript type.
struct ArgumentSpec {
  std::string key;
  std::string type;
  bool optional = false;  // may be absent or null
};

struct Command {
  std::string name;
  Mode mode = Mode::Now;
  std::function<Outcome(Invocation&)> run_now;
  std::function<Task<Outcome>(Invocation)> run_task;
  // What the interface sends and receives, for the generated TypeScript types.
  std::vector<ArgumentSpec> arguments;
  std::string result_type;
};

// Injected: the window the command was called from.
struct CallingWindow {
  std::string label;
};

// Sent argument that must be a JSON object.
struct JsonObject {
  json value;
};

// Return type of a command that never answers (the process ends).
struct NoAnswer {};

std::string describe_json_type(const json& value);

template <class T>
struct ArgType;

template <>
struct ArgType<std::string> {
  static constexpr std::string_view name = "a string";
  static constexpr std::string_view ts = "string";
  static std::optional<std::string> decode(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};

template <>
struct ArgType<bool> {
  static constexpr std::string_view name = "a boolean";
  static constexpr std::string_view ts = "boolean";
  static std::optional<bool> decode(const json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
};

template <>
struct ArgType<std::uint32_t> {
  static constexpr std::string_view name = "a u32 (a whole number from 0 to 4294967295)";
  static constexpr std::string_view ts = "number";
  static std::optional<std::uint32_t> decode(const json& v) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
};

template <>
struct ArgType<std::uint64_t> {
  static constexpr std::string_view name = "a u64 (a non-negative whole number)";
  static constexpr std::string_view ts = "number";
  static std::optional<std::uint64_t> decode(const json& v) {
    if (!v.is_number_unsigned()) return std::nullopt;
    return v.get<std::uint64_t>();
  }
};

template <>
struct ArgType<json> {
  static constexpr std::string_view name = "any value";
  static constexpr std::string_view ts = "unknown";
  static std::optional<json> decode(const json& v) { return v; }
};

template <>
struct ArgType<JsonObject> {
  static constexpr std::string_view name = "an object";
  static constexpr std::string_view ts = "Record<string, unknown>";
  static std::optional<JsonObject> decode(const json& v) {
    if (!v.is_object()) return std::nullopt;
    return JsonObject{v};
  }
};

template <class T>
struct ArgType<std::vector<T>> {
  static constexpr std::string_view name = "a list";
  static std::optional<std::vector<T>> decode(const json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<T> items;
    for (const auto& item : v) {
      auto decoded = ArgType<T>::decode(item);
      if (!decoded) return std::nullopt;
      items.push_back(std::move(*decoded));
    }
    return items;
  }
};

// The TypeScript type of a sent argument.
template <class T>
struct TsArgument {
  static std::string type() { return std::string(ArgType<T>::ts); }
};
template <class T>
struct TsArgument<std::vector<T>> {
  static std::string type() { return "Array<" + TsArgument<T>::type() + ">"; }
};

// The TypeScript type of what a command answers: plain values by their type, a
// type that names its form in `kTsType` by that, anything else unknown.
template <class T>
struct TsResult {
  static std::string type() {
    if constexpr (requires { T::kTsType; }) {
      return std::string(T::kTsType);
    } else if constexpr (std::is_void_v<T>) {
      return "null";
    } else if constexpr (std::is_same_v<T, std::string>) {
      return "string";
    } else if constexpr (std::is_same_v<T, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return "number";
    } else {
      return "unknown";
    }
  }
};
template <class T>
struct TsResult<std::vector<T>> {
  static std::string type() { return "Array<" + TsResult<T>::type() + ">"; }
};
template <class T>
struct TsResult<std::optional<T>> {
  static std::string type() { return TsResult<T>::type() + " | null"; }
};
template <class T, class E>
struct TsResult<std::expected<T, E>> : TsResult<T> {};
template <class T, class E>
struct TsResult<asio::awaitable<T, E>> : TsResult<T> {};

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
Result<T> decode_argument(std::string_view command, const json& args, std::string_view key) {
  auto it = args.find(key);
  if constexpr (IsOptional<T>::value) {
    if (it == args.end() || it->is_null()) return T{};
    auto decoded = decode_argument<typename T::value_type>(command, args, key);
    if (!decoded) return fail(decoded.error());
    return T{std::move(*decoded)};
  } else {
    if (it == args.end()) return fail(argument_error(command, key, "missing required key `" + std::string(key) + "`"));
    auto decoded = ArgType<T>::decode(*it);
    if (!decoded) {
      return fail(argument_error(command, key,
                                 "expected " + std::string(ArgType<T>::name) + ", got " + describe_json_type(*it)));
    }
    return std::move(*decoded);
  }
}

// How one parameter is bound: sent parameters by value, injected ones by reference.
template <class P>
struct Binder {
  using Held = std::remove_cvref_t<P>;
  static_assert(std::is_same_v<P, Held>, "sent arguments are taken by value");
  static constexpr bool sent = true;
  static Result<Held> bind(const Invocation& inv, std::string_view key) {
    return decode_argument<Held>(inv.command, inv.args, key);
  }
  static ArgumentSpec spec(std::string key) {
    if constexpr (IsOptional<Held>::value) {
      return {std::move(key), TsArgument<typename Held::value_type>::type(), true};
    } else {
      return {std::move(key), TsArgument<Held>::type(), false};
    }
  }
};

template <class T>
struct Binder<T&> {
  static_assert(!std::is_const_v<T>, "injected state is taken by non-const reference");
  using Held = std::reference_wrapper<T>;
  static constexpr bool sent = false;
  static Result<Held> bind(const Invocation& inv, std::string_view) { return std::ref(inv.app.state<T>()); }
};

template <>
struct Binder<App&> {
  using Held = std::reference_wrapper<App>;
  static constexpr bool sent = false;
  static Result<Held> bind(const Invocation& inv, std::string_view) { return std::ref(inv.app); }
};

template <>
struct Binder<CallingWindow> {
  using Held = CallingWindow;
  static constexpr bool sent = false;
  static Result<Held> bind(const Invocation& inv, std::string_view) { return CallingWindow{inv.label}; }
};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<asio::awaitable<T, E>> : std::true_type {
  using value_type = T;
};

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class R>
Outcome to_outcome(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<V, NoAnswer>) {
    return Outcome{.ok = true, .value = nullptr, .answered = false};
  } else if constexpr (IsExpected<V>::value) {
    if (!result) return Outcome{.ok = false, .value = json(std::move(result).error())};
    if constexpr (std::is_void_v<typename V::value_type>) {
      return Outcome{.ok = true, .value = nullptr};
    } else {
      return Outcome{.ok = true, .value = json(std::move(*result))};
    }
  } else {
    return Outcome{.ok = true, .value = json(std::forward<R>(result))};
  }
}

template <auto Fn>
struct CommandFn;

template <class R, class... A, R (*Fn)(A...)>
struct CommandFn<Fn> {
  using Ret = R;
  static constexpr std::size_t arity = sizeof...(A);
  static constexpr std::array<bool, arity> sent_flags{Binder<A>::sent...};
  static constexpr std::size_t sent_count = (std::size_t{0} + ... + (Binder<A>::sent ? 1 : 0));
  static constexpr bool is_task_only = IsAwaitable<R>::value;

  using Slots = std::tuple<std::optional<typename Binder<A>::Held>...>;

  template <std::size_t I>
  static constexpr std::size_t key_index() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < I; ++i) n += sent_flags[i] ? 1 : 0;
    return n;
  }

  // Binds every parameter in order; the first failure rejects the call.
  static Result<Slots> bind(const Invocation& inv, const std::array<std::string, sent_count>& keys) {
    Slots slots;
    std::string error;
    auto bind_one = [&]<std::size_t I>() -> bool {
      using B = Binder<std::tuple_element_t<I, std::tuple<A...>>>;
      std::string_view key;
      if constexpr (B::sent) key = keys[key_index<I>()];
      auto bound = B::bind(inv, key);
      if (!bound) {
        error = std::move(bound).error();
        return false;
      }
      std::get<I>(slots).emplace(std::move(*bound));
      return true;
    };
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) { return (bind_one.template operator()<I>() && ...); }
    (std::index_sequence_for<A...>{});
    if (!ok) return fail(std::move(error));
    return slots;
  }

  static std::vector<ArgumentSpec> arguments(const std::array<std::string, sent_count>& keys) {
    std::vector<ArgumentSpec> specs;
    auto add = [&]<std::size_t I>() {
      using B = Binder<std::tuple_element_t<I, std::tuple<A...>>>;
      if constexpr (B::sent) specs.push_back(B::spec(keys[key_index<I>()]));
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) { (add.template operator()<I>(), ...); }
    (std::index_sequence_for<A...>{});
    return specs;
  }

  static std::string result_type() {
    if constexpr (std::is_same_v<R, NoAnswer>) {
      return "never";
    } else {
      return TsResult<R>::type();
    }
  }

  static R call(Slots& slots) {
    return std::apply([](auto&... slot) -> R { return Fn(std::move(*slot)...); }, slots);
  }

  static Outcome call_to_outcome(Slots& slots) {
    if constexpr (std::is_void_v<R>) {
      call(slots);
      return Outcome{.ok = true, .value = nullptr};
    } else {
      return to_outcome(call(slots));
    }
  }
};

inline Outcome rejected(std::string error) { return Outcome{.ok = false, .value = json(std::move(error))}; }

// A "now" command: runs on the main thread.
template <auto Fn, class... Keys>
Command now(std::string name, Keys... keys) {
  using F = CommandFn<Fn>;
  static_assert(!F::is_task_only, "a coroutine command must be a task");
  static_assert(sizeof...(Keys) == F::sent_count, "one key per sent argument");
  std::array<std::string, F::sent_count> key_list{std::string(keys)...};
  Command command{
      .name = std::move(name), .mode = Mode::Now, .arguments = F::arguments(key_list), .result_type = F::result_type()};
  command.run_now = [key_list](Invocation& inv) -> Outcome {
    auto slots = F::bind(inv, key_list);
    if (!slots) return rejected(std::move(slots).error());
    return F::call_to_outcome(*slots);
  };
  return command;
}

// A "task" command: decoded and run on the asynchronous runtime.
template <auto Fn, class... Keys>
Command task(std::string name, Keys... keys) {
  using F = CommandFn<Fn>;
  static_assert(sizeof...(Keys) == F::sent_count, "one key per sent argument");
  std::array<std::string, F::sent_count> key_list{std::string(keys)...};
  Command command{.name = std::move(name),
                  .mode = Mode::Task,
                  .arguments = F::arguments(key_list),
                  .result_type = F::result_type()};
  command.run_task = [key_list](Invocation inv) -> Task<Outcome> {
    auto slots = F::bind(inv, key_list);
    if (!slots) co_return rejected(std::move(slots).error());
    if constexpr (F::is_task_only) {
      if constexpr (std::is_void_v<typename IsAwaitable<typename F::Ret>::value_type>) {
        co_await F::call(*slots);
        co_return Outcome{.ok = true, .value = nullptr};
      } else {
        auto result = co_await F::call(*slots);
        co_return to_outcome(std::move(result));
      }
    } else {
      co_return F::call_to_outcome(*slots);
    }
  };
  return command;
}

}  // namespace quillora::shell
