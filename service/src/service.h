// quillora-service: accounts, browser sign-in, sessions, live transcription,
// answer streaming and updates for the desktop app, on one HTTP server.
#pragma once

#include <memory>

#include "context.h"

namespace quillora::service {

struct DemoAccount {
  std::string email;
  std::string password;
};

class Service {
 public:
  // Opens the data directory (made when missing) and registers every route.
  static Result<std::unique_ptr<Service>> create(ServiceConfig config, std::optional<DemoAccount> demo);

  // Starts listening; answers the port.
  Result<unsigned> listen();
  HttpServer& server() { return *server_; }
  ServiceContext& context() { return *context_; }

 private:
  Service() = default;
  std::unique_ptr<ServiceContext> context_;
  std::unique_ptr<HttpServer> server_;
};

// What --help prints: the options and the settings read from the environment.
const char* help_text();

// Settings from the command line and the environment (see the README and help_text()).
Result<std::pair<ServiceConfig, std::optional<DemoAccount>>> config_from(int argc, char** argv);

}  // namespace quillora::service
