/*
 * Delivers an event to page listeners: the registry picks the deliveries, event_record builds the
 * JSON for each with that listener's own id, and run_page_callback, supplied by the platform's
 * host, calls it in the page. emit_to differs from emit only in narrowing the deliveries to a
 * label.
 */
#include "platform/host.h"

#include "json/writer.h"

namespace tallow::platform {
namespace {

// The record a page's listener receives: {event, id, payload}.
std::string event_record(std::string_view event, std::uint64_t id, const std::string& payload) {
  std::string out = "{\"event\":";
  json::write_string(event, out);
  out += ",\"id\":";
  out += std::to_string(id);
  out += ",\"payload\":";
  // The payload is pasted in as it stands, so it must already be valid JSON; an empty one becomes
  // null, since nothing after the colon would break the record.
  out += payload.empty() ? std::string("null") : payload;
  out += '}';
  return out;
}

}  // namespace

void Host::emit(std::string_view event, std::string json_payload) {
  for (const auto& d : listeners_.deliveries(event)) {
    run_page_callback(d.webview, d.handler, event_record(event, d.id, json_payload));
  }
}

void Host::emit_to(std::string_view label, std::string_view event, std::string json_payload) {
  for (const auto& d : listeners_.deliveries_to(event, label)) {
    run_page_callback(d.webview, d.handler, event_record(event, d.id, json_payload));
  }
}

}  // namespace tallow::platform
