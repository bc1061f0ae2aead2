// Members of a client's JSON object, read by type. An absent or null member
// reads as nothing; a member of another type, or text longer than allowed, is
// the client's mistake: the first one is kept and answered as 400 with the
// member's name ("transcript must be a string").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quillora::service {

// Longest text member unless a route allows more or less.
inline constexpr std::size_t kMaxTextCharacters = std::size_t{64} * 1024;

class Fields {
 public:
  explicit Fields(const json& object);

  std::optional<std::string> text(std::string_view key, std::size_t max_characters = kMaxTextCharacters) const;
  // A whole number within [min, max].
  std::optional<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max) const;
  std::optional<bool> boolean(std::string_view key) const;
  // A list of texts; an absent one reads as empty.
  std::vector<std::string> texts(std::string_view key, std::size_t max_items, std::size_t max_characters) const;
  // A nested object; an absent one reads as empty.
  Fields object(std::string_view key) const;
  // A list of objects; an absent one reads as empty.
  std::vector<Fields> objects(std::string_view key, std::size_t max_items) const;
  bool has(std::string_view key) const;

  // The first mistake found by any reader of this object or its members.
  const std::optional<std::string>& problem() const { return *problem_; }

 private:
  Fields(const json& object, std::string name, std::shared_ptr<std::optional<std::string>> problem);
  const json* member(std::string_view key) const;
  std::optional<std::string> checked_text(const json& value, const std::string& name, std::size_t max_characters) const;
  std::string name_of(std::string_view key) const;
  void report(std::string text) const;

  const json* object_;
  std::string name_;  // "refine", "history[2]"; empty for the body itself
  std::shared_ptr<std::optional<std::string>> problem_;
};

}  // namespace quillora::service
