// The input method list the GTK host gives GTK in place of its XIM module.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/gtk/input_method.h"

namespace tallow::platform::gtk {
namespace {

struct Case {
  const char* named;       // GTK_IM_MODULE or the gtk-im-module setting; "" when unset
  const char* xmodifiers;  // the session's XMODIFIERS
  std::optional<std::string> expected;
};

TEST(InputMethod, XimIsReplacedByTheSessionsFrameworkOrGtksComposerAndAnyOtherChoiceStands) {
  const Case cases[] = {
      // Nothing named: GTK would pick by locale, XIM for Chinese.
      {"", "", "gtk-im-context-simple"},
      {"", "@im=ibus", "ibus:gtk-im-context-simple"},
      {"", "@im=fcitx5", "fcitx5:fcitx:gtk-im-context-simple"},
      {"", "@im=fcitx", "fcitx:fcitx5:gtk-im-context-simple"},
      {"", "@im=SCIM", "scim:gtk-im-context-simple"},
      {"", "@im=none", "gtk-im-context-simple"},
      {"", "@im=xim", "gtk-im-context-simple"},
      {"", "@im=../../x", "gtk-im-context-simple"},
      // XIM named: it goes, the rest of the list keeps its order.
      {"xim", "", "gtk-im-context-simple"},
      {"xim", "@im=ibus", "ibus:gtk-im-context-simple"},
      {"uim:xim", "@im=ibus", "uim:ibus:gtk-im-context-simple"},
      {"xim:ibus", "@im=ibus", "ibus:gtk-im-context-simple"},
      {"xim::xim", "", "gtk-im-context-simple"},
      // Any list without XIM is the user's choice.
      {"ibus", "", std::nullopt},
      {"fcitx", "@im=ibus", std::nullopt},
      {"gtk-im-context-simple", "", std::nullopt},
      {"wayland:ibus", "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(input_methods_without_xim(c.named, c.xmodifiers), c.expected)
        << "named \"" << c.named << "\", XMODIFIERS \"" << c.xmodifiers << "\"";
}

}  // namespace
}  // namespace tallow::platform::gtk
