// Scripted save dialogs for tests: each call takes the next answer and records the request.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "shell/dialogs.h"

namespace quillora::shell::sim {

class SimSaveDialog final : public SaveDialog {
 public:
  Result<std::optional<std::filesystem::path>> save_file(const SaveFileRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (answers.empty()) return std::optional<std::filesystem::path>();
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<std::optional<std::filesystem::path>> answers;  // nothing = the user cancels
  std::vector<SaveFileRequest> requests;

 private:
  std::mutex mutex_;
};

}  // namespace quillora::shell::sim
