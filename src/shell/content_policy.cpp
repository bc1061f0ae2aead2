/*
 * Assembles the policy string from the service host, its subdomains and the asset origin, adding
 * loopback connections in development.
 */
#include "shell/content_policy.h"

#include "shell/url.h"

namespace quillora::shell {

std::string content_security_policy(const base::UrlParts& service, bool development) {
  std::string host = service.host;
  if (service.explicit_port) host += ":" + std::to_string(service.port);
  std::string asset_scheme = std::string(kAssetScheme) + ":";
  std::string connect = "'self' https://" + host + " https://*." + host + " wss://" + host + " wss://*." + host;
  if (development) connect += " http://localhost:* ws://localhost:* http://127.0.0.1:* ws://127.0.0.1:*";
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: " +
         asset_scheme + " " + asset_origin() + " https://" + host + " https://*." + host +
         "; font-src 'self'; connect-src " + connect + "; object-src 'none'; base-uri 'self'; form-action 'self'";
}

}  // namespace quillora::shell
