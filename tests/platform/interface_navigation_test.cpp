// Where the interface's web view may navigate: its own documents, and what the program's rule adds.
#include "platform/interface_navigation.h"

#include <gtest/gtest.h>

#include <string>

namespace tallow::platform {
namespace {

TEST(InterfaceNavigationTest, AdmitsTheInterfacesOwnDocumentsAndWhatTheRuleAdds) {
  const std::string preview = "http://127.0.0.1:26315/?token=0123456789abcdef0123456789abcdef";
  const NavigationRule rule = [&](std::string_view url) { return url == preview; };
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"tallow://localhost/index.html", true},
      {"tallow://localhost/", true},
      {"tallow://localhost", true},
      {"about:srcdoc", true},
      {"about:blank", true},
      {"blob:tallow://localhost/7d1b1c1e-1f7e-4e0a-9a7b-2c4f0f1e9d3a", true},
      {"data:text/html,<p>hi</p>", true},
      {preview, true},
      // A frame sending itself out with text in the address.
      {"http://127.0.0.1:41234/exfil?doc=secret", false},
      {"https://attacker.example/?d=secret", false},
      // The live preview's port with no token, another token or another path.
      {"http://127.0.0.1:26315/", false},
      {"http://127.0.0.1:26315/?token=ffffffffffffffffffffffffffffffff", false},
      {preview + "&d=secret", false},
      {"http://127.0.0.1:26315/content?token=0123456789abcdef0123456789abcdef", false},
      // Look-alikes of the interface's own addresses.
      {"tallow://localhost.attacker.example/", false},
      {"tallow://other/index.html", false},
      {"blob:https://attacker.example/7d1b1c1e", false},
      {"blob:tallow://localhost.attacker.example/x", false},
      {"about:srcdoc?d=secret", false},
      {"about:config", false},
      {"asset://localhost/%2Fetc%2Fpasswd", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interface_navigation_allowed(c.url, rule), c.allowed) << c.url;
    // Without a rule only the interface's own documents.
    EXPECT_EQ(interface_navigation_allowed(c.url, {}), c.allowed && c.url != preview) << c.url;
  }
}

}  // namespace
}  // namespace tallow::platform
