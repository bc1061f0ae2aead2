// Random identifiers: version-4 UUIDs from the system's secure random source.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillora::base {

// A random version-4 UUID's 16 bytes.
std::array<std::uint8_t, 16> random_uuid_bytes();
// A random version-4 UUID, lower-case hexadecimal with hyphens.
std::string random_uuid();

}  // namespace quillora::base
