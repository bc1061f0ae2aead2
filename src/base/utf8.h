// UTF-8 by code points.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillora::base {

// The length of the sequence a lead byte starts: 1 to 4, or 0 for a byte that cannot lead one.
inline std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 0;
}

// Calls `each` with every code point's bytes, in order, while it answers true.
// A stray byte counts as one character.
template <class F>
void for_each_character(std::string_view text, F each) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text[i]));
    length = length == 0 ? 1 : std::min(length, text.size() - i);
    if (!each(text.substr(i, length))) return;
    i += length;
  }
}

// The first max_characters characters of the text, never ending inside one.
inline std::string first_characters(std::string_view text, std::size_t max_characters) {
  std::size_t bytes = 0, count = 0;
  for_each_character(text, [&](std::string_view character) {
    if (count++ == max_characters) return false;
    bytes += character.size();
    return true;
  });
  return std::string(text.substr(0, bytes));
}

inline std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for_each_character(text, [&](std::string_view) { return ++count, true; });
  return count;
}

}  // namespace quillora::base
