// Navigation of the web views: page loads and the policy decisions the host takes.
#include "platform/gtk/gtk_host_internal.h"

namespace tallow::platform::gtk {

void GtkHost::on_load_changed(ViewRecord& view, WebKitLoadEvent event) {
  const char* uri = webkit_web_view_get_uri(view.view);
  std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The listeners belonged to the page that went away.
    listeners().clear(view.label);
    if (view.handlers.on_url_changed) view.handlers.on_url_changed(url);
  } else if (event == WEBKIT_LOAD_STARTED) {
    if (view.handlers.on_page_load) view.handlers.on_page_load(url, false);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (view.handlers.on_page_load) view.handlers.on_page_load(url, true);
  }
}

gboolean GtkHost::on_decide_policy(ViewRecord& view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page opens windows of its own; a tab shows the address itself.
    if (view.role == ViewRole::Tab) {
      open_in_place(view, webkit_navigation_policy_decision_get_navigation_action(
                              WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && view.role == ViewRole::Interface) {
    // The interface's frames show its own documents and the live previews, nothing else.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!interface_may_load(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && view.handlers.on_navigation &&
      (view.role == ViewRole::Tab || view.role == ViewRole::Overlay)) {
    // Frames navigate here too, and WebKit cannot tell them from the top frame. A tab's handler
    // judges every address but those frames are made of (about:, data:, blob:); the overlay's
    // judges all.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view u(uri ? uri : "");
    const bool frame_stuff =
        u.starts_with("about:") || u.starts_with("data:") || u.starts_with("blob:");
    if ((view.role == ViewRole::Overlay || !frame_stuff) && !view.handlers.on_navigation(u)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && view.handlers.on_navigation) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_frame_name(action) != nullptr) return FALSE;  // a sub-frame
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!view.handlers.on_navigation(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && view.handlers.on_download_requested) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
        webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      const char* uri = webkit_uri_request_get_uri(
          webkit_response_policy_decision_get_request(response_decision));
      view.handlers.on_download_requested(uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace tallow::platform::gtk
