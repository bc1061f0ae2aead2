/*
 * Keeps a list of fault rules: set() replaces it from JSON, and take() returns the fault of the
 * first rule that fits a request and counts that use.
 */
#include "faults.h"

namespace quillora::service {

std::optional<std::string> Faults::set(const json& rules) {
  if (!rules.is_array()) return "rules must be a list";
  std::vector<Rule> parsed;
  for (const auto& item : rules) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) return "every rule needs a path";
    Rule rule{.path = item["path"], .method = item.value("method", "")};
    if (item.contains("status")) rule.fault.status = item["status"].get<int>();
    rule.fault.delay_ms = item.value("delayMs", 0);
    rule.fault.drop = item.value("drop", false);
    if (item.contains("cutAfter")) rule.fault.cut_after = item["cutAfter"].get<int>();
    rule.times = item.value("times", -1);
    parsed.push_back(std::move(rule));
  }
  // Swapped in only after the whole list parsed, so a refused list leaves the earlier rules
  // active.
  rules_ = std::move(parsed);
  return std::nullopt;
}

Fault Faults::take(const std::string& method, const std::string& path) {
  for (auto& rule : rules_) {
    if (rule.times == 0 || path.rfind(rule.path, 0) != 0) continue;
    if (!rule.method.empty() && rule.method != method) continue;
    // A count of 2 goes to 1, then 0, after which the rule is skipped; -1 is never counted down.
    if (rule.times > 0) --rule.times;
    return rule.fault;
  }
  return {};
}

}  // namespace quillora::service
