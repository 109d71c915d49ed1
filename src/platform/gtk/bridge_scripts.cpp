#include "platform/gtk/bridge_scripts.h"

#include "bridge_script_texts.h"

namespace tallow::platform::gtk {

// Runs in the bridge's isolated world of the top frame of app-scheme pages.
const std::string_view kInterfaceIsolatedScript = scripts::interface_isolated;

// The scripts are laid out as the JavaScript they hold.
// clang-format off
// The IPC object of a page. `__POST__` is replaced by how a request leaves the page.
#define TM_IPC_OBJECT(POST, GATEWAY)                                                             \
  "  var callbacks = new Map();\n"                                                             \
  "  var nextCallback = 1;\n"                                                                  \
  "  function transformCallback(fn, once) {\n"                                                 \
  "    var id = nextCallback++;\n"                                                             \
  "    callbacks.set(id, function (arg) {\n"                                                   \
  "      if (once) callbacks.delete(id); if (fn) return fn(arg); });\n"                        \
  "    return id;\n"                                                                           \
  "  }\n"                                                                                      \
  "  function unregisterCallback(id) { callbacks.delete(id); }\n"                              \
  "  function runCallback(id, arg) {\n"                                                        \
  "    var cb = callbacks.get(id);\n"                                                          \
  "    if (cb) { try { cb(arg); } catch (e) { console.error(e); } }\n"                         \
  "  }\n"                                                                                      \
  "  function Channel(onmessage) {\n"                                                          \
  "    var self = this;\n"                                                                     \
  "    this.onmessage = onmessage || null;\n"                                                  \
  "    this.id = transformCallback(function (m) { if (self.onmessage) self.onmessage(m); });\n"\
  "  }\n"                                                                                      \
  "  Channel.prototype.toJSON = function () { return '__CHANNEL__:' + this.id; };\n"           \
  "  function settle(reply, resolve, reject) {\n"                                              \
  "    if (typeof reply !== 'string' || reply.length < 2) { reject('invalid reply'); return; }\n"\
  "    var value;\n"                                                                           \
  "    try { value = JSON.parse(reply.slice(1)); } catch (e) { reject(String(e)); return; }\n" \
  "    if (reply.charAt(0) === '1') resolve(value); else reject(value);\n"                     \
  "  }\n"                                                                                      \
  "  function invoke(cmd, args) {\n"                                                           \
  "    return new Promise(function (resolve, reject) {\n"                                      \
  "      cmd = String(cmd);\n"                                                                 \
  "      if (cmd.indexOf('\\n') >= 0) { reject('Command ' + cmd + ' not found'); return; }\n"  \
  "      var body;\n"                                                                          \
  "      try { body = JSON.stringify(args === undefined || args === null ? {} : args); }\n"    \
  "      catch (e) { reject(String(e)); return; }\n"                                           \
  "      if (body === undefined) body = '{}';\n"                                               \
  POST                                                                                           \
  "    });\n"                                                                                  \
  "  }\n"                                                                                      \
  "  var ipc = Object.freeze({ invoke: invoke, transformCallback: transformCallback,\n"        \
  "    unregisterCallback: unregisterCallback, runCallback: runCallback, Channel: Channel,\n"    \
  "    gatewayToken: " GATEWAY " });\n"                                                          \
  "  Object.defineProperty(window, '__TALLOW_IPC__', { value: ipc, enumerable: false });\n"    \
  /* The dialog plugin's alert and the shell plugin's link opener. */                           \
  "  window.alert = function (message) {\n"                                                    \
  "    invoke('plugin:dialog|message', { message: String(message) }).catch(function () {});\n" \
  "  };\n"                                                                                     \
  "  document.addEventListener('click', function (e) {\n"                                      \
  "    var t = e.target;\n"                                                                    \
  "    while (t && !(t.tagName === 'A' || t.tagName === 'a')) t = t.parentElement;\n"          \
  "    if (!t) return;\n"                                                                      \
  "    var href = t.href;\n"                                                                   \
  "    if (typeof href !== 'string' || href === '' || t.target !== '_blank') return;\n"        \
  "    if (!/^(https?:\\/\\/|mailto:|tel:)/.test(href)) return;\n"                             \
  "    e.preventDefault();\n"                                                                  \
  "    invoke('plugin:shell|open', { path: href }).catch(function () {});\n"                   \
  "  }, true);\n"

// Runs in the page world of the top frame of app-scheme pages.
const char* const kInterfacePageScript =
    "(function () {\n"
    "  'use strict';\n"
    "  if (location.protocol !== 'tallow:' || window.top !== window ||\n"
    "      window.__TALLOW_IPC__) return;\n"
    "  var pending = new Map();\n"
    "  var nextCall = 1;\n"
    "  document.addEventListener('__tallow_ipc_reply', function (e) {\n"
    "    var text = e.detail;\n"
    "    if (typeof text !== 'string') return;\n"
    "    var nl = text.indexOf('\\n');\n"
    "    var id = Number(text.slice(0, nl));\n"
    "    var p = pending.get(id);\n"
    "    if (!p) return;\n"
    "    pending.delete(id);\n"
    "    settle(text.slice(nl + 1), p.resolve, p.reject);\n"
    "  });\n" TM_IPC_OBJECT(
        "      var id = nextCall++;\n"
        "      pending.set(id, { resolve: resolve, reject: reject });\n"
        "      document.dispatchEvent(new CustomEvent('__tallow_ipc_request',\n"
        "        { detail: id + '\\n' + cmd + '\\n' + body }));\n",
        "'__TALLOW_GATEWAY_TOKEN__'") "})();\n";

// Runs in the page world of the top frame of every page in a child web view.
const char* const kRemotePageScript =
    "(function () {\n"
    "  'use strict';\n"
    "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
    "  var handler = handlers && handlers.tallow;\n"
    "  if (!handler || window.__TALLOW_IPC__) return;\n" TM_IPC_OBJECT(
        "      handler.postMessage(location.href + '\\n' + cmd + '\\n' + body).then(\n"
        "        function (reply) { settle(reply, resolve, reject); },\n"
        "        function (err) { reject(String((err && err.message) || err)); });\n",
        "null") "})();\n";

#undef TM_IPC_OBJECT
// clang-format on

}  // namespace tallow::platform::gtk
