#pragma once
// Calls a command through the application's dispatcher as the interface's own page would, and
// answers the reply as text: the value as compact JSON, or "error: " and the error text.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "json/reader.h"

namespace tallow::testing {

inline std::string call_command(app::App& app, std::string command, std::string_view args,
                                std::chrono::seconds wait = std::chrono::seconds(60)) {
  auto answered = std::make_shared<std::promise<app::Reply>>();
  auto future = answered->get_future();
  app::InvokeRequest req;
  req.command = std::move(command);
  req.arguments = json::parse(args);
  req.source = app::Source{"main", "main", true};
  req.reply = [answered](app::Reply r) { answered->set_value(std::move(r)); };
  app.dispatcher().invoke(std::move(req));
  if (future.wait_for(wait) != std::future_status::ready) return "timeout";
  const app::Reply r = future.get();
  if (r.ok) return r.json;
  return "error: " + json::parse(r.json).as_string();
}

}  // namespace tallow::testing
