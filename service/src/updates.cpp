// Updates: the app asks /api/update/{target}/{arch}/{version} on the service
// origin; the answer names a newer signed package, or 204. The offer is the
// update.json of the updates directory:
//   {"version", "notes", "pub_date", "package": file name, "signature": base64 of the .minisig}
#include <fstream>

#include "context.h"

namespace quillora::service {
namespace {

std::optional<json> offer(const std::filesystem::path& dir) {
  if (dir.empty()) return std::nullopt;
  std::ifstream file(dir / "update.json");
  if (!file) return std::nullopt;
  auto parsed = json::parse(file, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed["version"].is_string() ||
      !parsed["package"].is_string() || !parsed["signature"].is_string()) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

void add_update_routes(HttpServer& server, ServiceContext& context) {
  server.route("GET", "/api/update/{target}/{arch}/{version}", [&context](Request& request) {
    auto available = offer(context.config.updates_dir);
    if (!available || !version_below(request.params["version"], (*available)["version"])) {
      return Response{.status = 204, .content_type = "text/plain", .body = ""};
    }
    auto host = request.header("Host");
    return json_response(200, json{{"version", (*available)["version"]},
                                   {"notes", available->value("notes", "")},
                                   {"pub_date", available->value("pub_date", iso_time(unix_now()))},
                                   {"url", "http://" + host + "/updates/" + (*available)["package"].get<std::string>()},
                                   {"signature", (*available)["signature"]}});
  });

  // Only the package the offer names is ever served from the directory.
  server.route("GET", "/updates/{file}", [&context](Request& request) {
    auto available = offer(context.config.updates_dir);
    if (!available || (*available)["package"] != request.params["file"])
      return error_response(404, "Not found", "not_found");
    std::ifstream file(context.config.updates_dir / request.params["file"], std::ios::binary);
    if (!file) return error_response(404, "Not found", "not_found");
    return Response{.status = 200,
                    .content_type = "application/octet-stream",
                    .body = std::string((std::istreambuf_iterator<char>(file)), {})};
  });
}

}  // namespace quillora::service
