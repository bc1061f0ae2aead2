/*
 * Takes profile links, checks them and holds their ids in a bounded queue until the dashboard
 * confirms them. Accepting a link queues its id, shows the dashboard and sends it an event without
 * a payload. The dashboard then reads the oldest id with take_profile_handoff and removes it with
 * acknowledge_profile_handoff, which sends the event again while ids remain.
 */
#include "profile_handoff/profile_handoff.h"

#include <cctype>

#include "overlay/window_manager.h"
#include "shell/services.h"

namespace quillora::profile_handoff {
namespace {

constexpr std::string_view kPrefix = "quillora://profiles?id=";
constexpr std::size_t kIdLength = 36;

void tell_dashboard(shell::App& app) { app.events().emit_to(overlay::kDashboardLabel, kProfileHandoffEvent, nullptr); }

}  // namespace

std::optional<std::string> profile_id_of(std::string_view url) {
  // The exact length leaves no room for anything after the id.
  if (url.size() != kPrefix.size() + kIdLength || !url.starts_with(kPrefix)) return std::nullopt;
  std::string id(url.substr(kPrefix.size()));
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Hyphens split the 36 characters into groups of 8, 4, 4, 4 and 12.
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return std::nullopt;
    id[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(id[i])));
  }
  return id;
}

void accept(shell::App& app, std::string_view url) {
  auto id = profile_id_of(url);
  if (!id) return;
  {
    auto& handoff = app.state<ProfileHandoff>();
    std::lock_guard lock(handoff.mutex);
    // A full queue gives up its oldest id for the new one.
    if (handoff.pending.size() == kQueueLimit) handoff.pending.pop_front();
    handoff.pending.push_back(std::move(*id));
  }
  (void)overlay::show_dashboard_window(app);
  tell_dashboard(app);
}

void install_deep_link_handling(shell::App& app) {
  auto& links = app.state<shell::DeepLinkService>();
  links.on_open([&app](std::vector<std::string> urls) {
    app.run_on_main([&app, urls = std::move(urls)] {
      for (const auto& url : urls) accept(app, url);
    });
  });
  for (const auto& url : links.launch_links()) accept(app, url);
}

Result<void> acknowledge_profile_handoff(shell::App& app, shell::CallingWindow window, ProfileHandoff& handoff,
                                         std::string id) {
  if (window.label != overlay::kDashboardLabel) return {};
  {
    std::lock_guard lock(handoff.mutex);
    if (handoff.pending.empty()) return {};
    // Comparing ids keeps a repeated acknowledgement of one id from removing a different one
    // behind it.
    if (handoff.pending.front() == id) {
      handoff.pending.pop_front();
      if (handoff.pending.empty()) return {};
    }
  }
  // The next one, or the current oldest again after a stale acknowledgement.
  tell_dashboard(app);
  return {};
}

Result<json> take_profile_handoff(shell::CallingWindow window, ProfileHandoff& handoff) {
  if (window.label != overlay::kDashboardLabel) return nullptr;
  std::lock_guard lock(handoff.mutex);
  if (handoff.pending.empty()) return nullptr;
  // The id stays queued, so a reloaded dashboard can read it again.
  return handoff.pending.front();
}

}  // namespace quillora::profile_handoff
