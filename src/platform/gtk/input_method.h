#pragma once
// Which input method GTK gives the web views. GTK's XIM module, its own choice for Chinese,
// Japanese, Korean and Thai locales when the session names no input method framework, makes the
// focused web view's window a native X window when it creates its input context; WebKitGTK's
// painting never reaches the screen after that, so the window looks frozen from the first focused
// text field on. The host therefore keeps GTK off XIM: it takes the framework the session's
// XMODIFIERS names, else GTK's own composer.
#include <optional>
#include <string>
#include <string_view>

namespace tallow::platform::gtk {

// GTK's own input method: compose sequences and Unicode entry, no framework needed.
inline constexpr std::string_view kSimpleInputMethod = "gtk-im-context-simple";

// The colon-separated list of GTK input method modules to use instead of `named` (a list as
// GTK_IM_MODULE or the gtk-im-module setting give it; empty when nothing is named and GTK picks by
// locale), given the session's `xmodifiers` ("@im=ibus"): `named` with "xim" replaced by the
// framework XMODIFIERS names, ending in the composer. Nothing when `named` names no "xim": the
// user's choice stands. GTK takes the first module of the list that is installed.
std::optional<std::string> input_methods_without_xim(std::string_view named,
                                                     std::string_view xmodifiers);

// Before GTK starts: rewrites GTK_IM_MODULE when it names "xim". Must run while no other thread
// reads the environment.
void keep_environment_off_xim();

// Once GTK has started: when GTK would still pick XIM (from the desktop's setting or by locale),
// sets the gtk-im-module setting to the list above, which an input context reads when it picks its
// module: when its window is realised or it is first used, so before the first window is shown.
void keep_settings_off_xim();

}  // namespace tallow::platform::gtk
