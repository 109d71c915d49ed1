#pragma once
// The receiving end of the IPC bridge: every request a page sends passes the capability check and
// the origin gate first, then goes to a framework command (desktop/framework_commands.h) or to the
// application's dispatcher. Each request is answered exactly once; a failure anywhere on the way
// is answered through the failure boundary (app/boundary.h).
#include <string>
#include <string_view>

#include "app/app.h"
#include "context/app_config.h"
#include "platform/host.h"

namespace tallow::desktop {

class IpcRouter {
 public:
  IpcRouter(app::App& app, platform::Host& host, const context::ApplicationContext& context);

  // May be called from any thread; never throws.
  void handle(platform::IpcMessage message, platform::IpcReplyFn reply);

 private:
  void route(platform::IpcMessage message, const app::Responder& reply);

  app::App& app_;
  const context::ApplicationContext& context_;
  app::CommandRegistry framework_;
};

// Web views of separate browser windows: served no command at all.
inline constexpr std::string_view kBrowserWindowLabelPrefix = "browser-window-";

}  // namespace tallow::desktop
