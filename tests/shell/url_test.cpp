// The three URL gates: web-view navigation, the HTTP client's scope, the opener's scope.
#include <gtest/gtest.h>

#include "base/url.h"
#include "shell/content_policy.h"
#include "shell/url.h"

namespace quillora::shell {
namespace {

// Scheme and host must both match, without regard to case, while path, query and fragment are
// free. A user name or a port is refused even with the right host, and so is a host that merely
// begins with localhost.
TEST(Navigation, OnlyOurOwnAssetOriginIsAllowed) {
  const std::pair<const char*, bool> cases[] = {
      {"quillora-app://localhost/", true},
      {"quillora-app://localhost/chats?x=1#y", true},
      {"QUILLORA-APP://LOCALHOST/index.html", true},
      {"https://quillora.app/", false},
      {"https://localhost/", false},
      {"quillora-app://localhost.evil.com/", false},
      {"quillora-app://evil.com/", false},
      {"quillora-app://user@localhost/", false},
      {"quillora-app://localhost:8080/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"javascript:alert(1)", false},
      {"blob:quillora-app://localhost/1234", false},
      {"about:srcdoc", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_allowed_navigation(url), allowed) << url;
}

TEST(HttpScope, HttpsToTheServiceHostAndItsSubdomainsOnly) {
  HttpScope scope("api.quillora.app");
  const std::pair<const char*, bool> cases[] = {
      {"https://api.quillora.app/api/v2/companion/api/me", true},
      {"https://API.Quillora.App/x", true},
      {"https://eu.api.quillora.app/x", true},
      {"https://api.quillora.app:443/x", true},
      {"http://api.quillora.app/x", false},
      {"wss://api.quillora.app/x", false},
      {"https://api.quillora.app:8443/x", false},
      {"https://api.quillora.app.evil.com/x", false},
      {"https://evilapi.quillora.app/x", false},
      {"https://xapi.quillora.app/x", false},
      {"https://quillora.app/x", false},
      {"https://api.quillora.app@evil.com/x", false},
      {"https://user:pw@api.quillora.app/x", false},
      {"https://evil.com/?https://api.quillora.app/", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(scope.allows(url), allowed) << url;
}

TEST(HttpScope, ADevelopmentBuildAlsoAdmitsItsLocalServiceOrigin) {
  // The additional origin is matched by scheme, host and port together. Another port fails, and
  // localhost is not treated as equal to 127.0.0.1.
  HttpScope scope("127.0.0.1", {"http://127.0.0.1:8787"});
  EXPECT_TRUE(scope.allows("http://127.0.0.1:8787/api/v2/companion/api/me"));
  EXPECT_FALSE(scope.allows("http://127.0.0.1:8788/x"));
  EXPECT_FALSE(scope.allows("http://localhost:8787/x"));
}

// The scheme decides here, not the host, and plain http is let through, unlike in the HTTP scope.
// The app's own quillora: links are refused.
TEST(Opener, MailTelAndWebLinksOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"mailto:support@quillora.app", true}, {"tel:+15551234", true},       {"https://quillora.app/help", true},
      {"http://example.com", true},          {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"quillora://profiles?id=1", false},   {"smb://host/share", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(opener_allows(url), allowed) << url;
}

TEST(ContentPolicy, DirectivesInOrderWithTheServiceHost) {
  auto service = base::parse_url("https://api.quillora.app/api/v2/companion");
  ASSERT_TRUE(service);
  // The policy is compared as a whole, so a change of order or spacing fails too. Only the host of
  // the service URL goes into it; the path /api/v2/companion does not appear.
  EXPECT_EQ(content_security_policy(*service, false),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: quillora-app: quillora-app://localhost https://api.quillora.app "
            "https://*.api.quillora.app; font-src 'self'; "
            "connect-src 'self' https://api.quillora.app https://*.api.quillora.app wss://api.quillora.app "
            "wss://*.api.quillora.app; object-src 'none'; base-uri 'self'; form-action 'self'");
  EXPECT_NE(content_security_policy(*service, true).find("http://127.0.0.1:* ws://127.0.0.1:*"), std::string::npos);
}

}  // namespace
}  // namespace quillora::shell
