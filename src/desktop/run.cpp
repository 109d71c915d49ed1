#include "desktop/run.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "base/source_location.h"
#include "commands/all/register_all.h"
#include "commands/browser/register.h"
#include "db/profile_state.h"
#include "desktop/gateway_route.h"
#include "desktop/ipc_router.h"
#include "office/tool_commands.h"

namespace tallow::desktop {
namespace {

struct ContextJob {
  context::AssetTableRecord assets;
  std::optional<context::ApplicationContext> result;
  std::string failure;
};

void* build_context_entry(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->result.emplace(context::build_application_context(job->assets));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// A fatal error of start-up is a panic: the hook reports it (no event reaches anyone before the
// set-up step) and hands it on to the previous hook, which writes it to standard error.
void fatal(const app::App& app, std::string message,
           base::SourceLocation where = base::SourceLocation::current()) {
  app.panic_hook().report_panic(app::PanicInfo{std::move(message), where});
}

platform::SchemeResponse to_scheme_response(context::AssetResponse r) {
  return platform::SchemeResponse{r.status, std::move(r.content_type), std::move(r.body), {}};
}

platform::WindowOptions window_options(const context::ApplicationContext& ctx,
                                       const context::WindowConfig& w) {
  platform::WindowOptions o;
  o.label = w.label;
  o.title = w.title;
  o.url = context::window_start_url(w);
  o.width = w.width;
  o.height = w.height;
  o.min_width = w.min_width;
  o.min_height = w.min_height;
  o.max_width = w.max_width;
  o.max_height = w.max_height;
  o.x = w.x;
  o.y = w.y;
  o.center = w.center;
  o.maximized = w.maximized;
  o.fullscreen = w.fullscreen;
  o.resizable = w.resizable;
  o.decorations = w.decorations;
  o.visible = w.visible;
  o.focus = w.focus;
  o.drag_drop_enabled = w.drag_drop_enabled;
  o.icon =
      platform::IconImage{ctx.default_icon.rgba, ctx.default_icon.width, ctx.default_icon.height};
  return o;
}

// The interface's events, each also handed to an observer.
class ObservedEvents final : public app::EventSink {
 public:
  using Observer = std::function<void(std::string_view, const std::string&)>;
  ObservedEvents(app::EventSink& window, Observer observer)
      : window_(window), observer_(std::move(observer)) {}
  void emit(std::string_view event, std::string json_payload) override {
    observer_(event, json_payload);
    window_.emit(event, std::move(json_payload));
  }

 private:
  app::EventSink& window_;
  Observer observer_;
};

}  // namespace

context::ApplicationContext build_context_on_large_stack(context::AssetTableRecord assets) {
  ContextJob job{assets, std::nullopt, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    throw ContextThreadError("unable to create thread with 8MiB stack");
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_context_entry, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw ContextThreadError("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "tm-context");
  pthread_join(thread, nullptr);
  if (!job.result) throw ContextBuildError(job.failure);
  return std::move(*job.result);
}

int run(RunOptions options) {
  if (options.steps.prepare_database) options.steps.prepare_database();
  // The panic hook belongs to the App: it reports to the interface once the set-up step has stored
  // the host, and always hands the panic on to the previous hook (standard error by default).
  app::App app(std::move(options.app_options));
  (options.register_commands ? options.register_commands
                             : commands::register_all_commands)(app.commands());

  std::optional<context::ApplicationContext> ctx;
  try {
    ctx.emplace(build_context_on_large_stack(options.assets));
  } catch (const ContextThreadError& e) {
    fatal(app, e.what());
    return kExitFatal;
  } catch (const ContextBuildError& e) {
    std::string line =
        fmt::format("the generated application context failed during creation: {}\n", e.what());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return kExitFatal;
  }
  ctx->assets->setup();

  std::shared_ptr<platform::Host> host;
  try {
    if (options.make_host) host = options.make_host();
    if (!host) throw Error("no desktop host");
  } catch (const std::exception& e) {
    fatal(app, fmt::format("error while building the application: {}", e.what()));
    return kExitFatal;
  }

  host->set_panic_handler(app.panic_handler());
  // The browser commands reach the host through its web host side; the host outlives them.
  if (auto* web = dynamic_cast<platform::WebHost*>(host.get()))
    app.state().manage(std::shared_ptr<platform::WebHost>(web, [](platform::WebHost*) {}));
  const context::AssetHandle& assets = *ctx->assets;
  host->set_app_scheme_handler([&assets](std::string_view path) {
    return to_scheme_response(context::serve_app_request(assets, path));
  });
  route_gateway(app, *host);
  host->set_asset_scope(context::stored_file_asset_scope(ctx->config.app.security.asset_protocol,
                                                         db::active_profile_dir_source(app)));
  // Beyond its own documents, the interface's frames show only the live previews it started.
  host->set_interface_navigation_rule(&office::is_live_preview_page);
  IpcRouter router(app, *host, *ctx);
  auto observe = options.observe_ipc;
  auto rewrite = options.rewrite_ipc;
  host->set_ipc_handler([&router, observe, rewrite](platform::IpcMessage m,
                                                    platform::IpcReplyFn reply) {
    if (rewrite) rewrite(m);
    if (observe) {
      reply = [observe, seen = m, reply = std::move(reply)](app::Reply r) {
        observe(seen, r);
        reply(std::move(r));
      };
    }
    router.handle(std::move(m), std::move(reply));
  });
  const LogSink log = options.log;
  host->set_run_event_handler(
      [&app, log](platform::RunEvent event) { handle_run_event(app.state(), event, log); });

  // The first sink set stays, so the observer's copy is in place before the set-up step names the
  // host alone.
  std::optional<ObservedEvents> observed;
  if (options.observe_events) {
    observed.emplace(*host, std::move(options.observe_events));
    app.set_event_sink(*observed);
  }

  Runtime runtime{app, *host, *ctx};
  int code = host->run([&] {
    try {
      for (const context::WindowConfig& w : ctx->config.app.windows) {
        if (w.create) host->create_window(window_options(*ctx, w));
      }
      if (std::optional<int> failed = setup_application_state(app, *host, options.steps)) {
        host->quit(*failed);
        return;
      }
    } catch (...) {
      // Anything but a step's own failure is a panic of start-up: reported, and the process ends
      // with 101 instead of serving an interface whose state was never set up.
      app.panic_hook().report_current_exception();
      host->quit(kExitFatal);
      return;
    }
    if (options.after_setup) options.after_setup(runtime);
  });
  if (options.before_shutdown) options.before_shutdown(runtime);
  // Tasks still running may call the host; let them finish before it goes away, and answer the page
  // requests still waiting while it can carry the replies.
  app.shutdown();
  commands::browser::release_page_waiters(app.state());
  return code;
}

}  // namespace tallow::desktop
