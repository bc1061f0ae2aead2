// The interview vocabulary: a small bigram language model built from common
// interview and engineering questions, mixed into the general English model so
// that terms such as "hash map" win over sound-alikes such as "cash man".
#pragma once

#include <filesystem>

#include "base/result.h"

namespace quillora::service {

// Writes the model in ARPA text form; answers its path.
Result<std::filesystem::path> write_interview_model(const std::filesystem::path& directory);

}  // namespace quillora::service
