/*
 * Reads members of a JSON object by type and records the first mistake instead of throwing. Each
 * reader looks its member up, checks it and gives back nothing, or something empty, when it does
 * not fit. Readers made for nested objects write to the same problem slot, so a caller can read
 * all it needs and ask problem() once at the end. The JSON is pointed to, not copied, and has to
 * outlive the readers made from it.
 */
#include "fields.h"

#include "base/utf8.h"

namespace quillora::service {
namespace {

// Static, because object_ keeps pointing to it after the call has returned.
const json& empty_object() {
  static const json empty = json::object();
  return empty;
}

}  // namespace

Fields::Fields(const json& object) : Fields(object, "", std::make_shared<std::optional<std::string>>()) {}

// Anything but an object is replaced by the empty one, so member() can call find() without
// checking the type.
Fields::Fields(const json& object, std::string name, std::shared_ptr<std::optional<std::string>> problem)
    : object_(object.is_object() ? &object : &empty_object()), name_(std::move(name)), problem_(std::move(problem)) {}

const json* Fields::member(std::string_view key) const {
  auto found = object_->find(key);
  return found == object_->end() || found->is_null() ? nullptr : &*found;
}

// Inside "history[2]" the key "text" becomes "history[2].text"; at the top level it stays "text".
std::string Fields::name_of(std::string_view key) const {
  return name_.empty() ? std::string(key) : name_ + "." + std::string(key);
}

void Fields::report(std::string text) const {
  if (!*problem_) *problem_ = std::move(text);
}

bool Fields::has(std::string_view key) const { return member(key) != nullptr; }

std::optional<std::string> Fields::text(std::string_view key, std::size_t max_characters) const {
  const json* found = member(key);
  if (!found) return std::nullopt;
  return checked_text(*found, name_of(key), max_characters);
}

std::optional<std::string> Fields::checked_text(const json& value, const std::string& name,
                                                std::size_t max_characters) const {
  if (!value.is_string()) {
    report(name + " must be a string");
    return std::nullopt;
  }
  const auto& text = value.get_ref<const std::string&>();
  // Cheap bound first: a character is at least one byte.
  if (text.size() > max_characters && base::character_count(text) > max_characters) {
    report(name + " must be at most " + std::to_string(max_characters) + " characters");
    return std::nullopt;
  }
  return text;
}

// An unsigned value is compared with max before the signed conversion, which would wrap it: with a
// range of -5 to 5, 18446744073709551615 would turn into -1 and pass. A number written as 3.0 is
// stored as a float and refused.
std::optional<std::int64_t> Fields::integer(std::string_view key, std::int64_t min, std::int64_t max) const {
  const json* found = member(key);
  if (!found) return std::nullopt;
  // Above INT64_MAX a number is kept unsigned: out of range either way.
  bool within = found->is_number_integer() &&
                !(found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(max)) &&
                found->get<std::int64_t>() >= min && found->get<std::int64_t>() <= max;
  if (!within) {
    report(name_of(key) + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

std::optional<bool> Fields::boolean(std::string_view key) const {
  const json* found = member(key);
  if (!found) return std::nullopt;
  if (!found->is_boolean()) {
    report(name_of(key) + " must be true or false");
    return std::nullopt;
  }
  return found->get<bool>();
}

std::vector<std::string> Fields::texts(std::string_view key, std::size_t max_items, std::size_t max_characters) const {
  std::vector<std::string> items;
  const json* found = member(key);
  if (!found) return items;
  if (!found->is_array() || found->size() > max_items) {
    report(name_of(key) + " must be a list of at most " + std::to_string(max_items) + " texts");
    return items;
  }
  for (std::size_t i = 0; i < found->size(); ++i) {
    // A null item is a mistake here, unlike a null member, because it goes to checked_text()
    // without passing member().
    auto text = checked_text((*found)[i], name_of(key) + "[" + std::to_string(i) + "]", max_characters);
    // One bad item empties the whole result, so a caller never gets part of a list.
    if (!text) return {};
    items.push_back(std::move(*text));
  }
  return items;
}

Fields Fields::object(std::string_view key) const {
  const json* found = member(key);
  if (found && !found->is_object()) report(name_of(key) + " must be an object");
  // After a mistake the caller still gets a reader, an empty one, and can go on reading.
  return Fields(found ? *found : empty_object(), name_of(key), problem_);
}

std::vector<Fields> Fields::objects(std::string_view key, std::size_t max_items) const {
  std::vector<Fields> items;
  const json* found = member(key);
  if (!found) return items;
  if (!found->is_array()) {
    report(name_of(key) + " must be a list");
    return items;
  }
  if (found->size() > max_items) {
    report(name_of(key) + " must have at most " + std::to_string(max_items) + " items");
    return items;
  }
  for (std::size_t i = 0; i < found->size(); ++i) {
    auto name = name_of(key) + "[" + std::to_string(i) + "]";
    if (!(*found)[i].is_object()) report(name + " must be an object");
    // Added even when it was just reported, as an empty reader, so positions still match the
    // client's list.
    items.push_back(Fields((*found)[i], name, problem_));
  }
  return items;
}

}  // namespace quillora::service
