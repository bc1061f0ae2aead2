// Application state looked up by type: at most one value per type, registered
// before any window exists and alive until the process ends. Each value guards
// itself; the registry is filled on the main thread before the loop starts and
// only read afterwards.
#pragma once

#include <cassert>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace quillora::shell {

class StateRegistry {
 public:
  // Returns false, keeping the first value, when the type is already registered.
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    auto key = std::type_index(typeid(T));
    if (values_.contains(key)) return false;
    values_.emplace(key, std::make_shared<T>(std::forward<Args>(args)...));
    order_.push_back(key);
    return true;
  }

  // Registers a value made elsewhere (a service the launch needed before the registry).
  template <class T>
  bool adopt(std::shared_ptr<T> value) {
    auto key = std::type_index(typeid(T));
    if (values_.contains(key)) return false;
    values_.emplace(key, std::move(value));
    order_.push_back(key);
    return true;
  }

  template <class T>
  T* find() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& get() const {
    T* value = find<T>();
    assert(value && "state read before it was registered");
    return *value;
  }

  const std::vector<std::type_index>& registration_order() const { return order_; }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
  std::vector<std::type_index> order_;
};

}  // namespace quillora::shell
