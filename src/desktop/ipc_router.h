#pragma once
// The receiving end of the IPC bridge: every request a page sends passes the capability check and
// the origin gate first, then goes to a framework command (answered here, through the host) or to
// the application's dispatcher. Runs on the host's main thread.
#include <string>
#include <string_view>

#include "app/app.h"
#include "context/app_config.h"
#include "json/value.h"
#include "platform/host.h"

namespace tallow::desktop {

class IpcRouter {
 public:
  IpcRouter(app::App& app, platform::Host& host, const context::ApplicationContext& context);

  void handle(platform::IpcMessage message, platform::IpcReplyFn reply);

 private:
  void handle_framework(const std::string& command, const json::Value& args,
                        const platform::IpcMessage& message, platform::IpcReplyFn reply);

  app::App& app_;
  platform::Host& host_;
  const context::ApplicationContext& context_;
};

// Web views of separate browser windows: served no command at all.
inline constexpr std::string_view kBrowserWindowLabelPrefix = "browser-window-";

}  // namespace tallow::desktop
