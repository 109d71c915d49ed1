(function () {
  'use strict';
  if (location.protocol !== 'tallow:' || window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.tallow;
  if (!handler) return;
  function answer(id, reply) {
    document.dispatchEvent(new CustomEvent('__tallow_ipc_reply', { detail: id + '\n' + reply }));
  }
  document.addEventListener('__tallow_ipc_request', function (e) {
    var text = e.detail;
    if (typeof text !== 'string') return;
    var nl = text.indexOf('\n');
    if (nl < 0) return;
    var id = text.slice(0, nl);
    handler.postMessage(location.href + '\n' + text.slice(nl + 1)).then(
      function (reply) { answer(id, typeof reply === 'string' ? reply : '0"invalid reply"'); },
      function (err) { answer(id, '0' + JSON.stringify(String((err && err.message) || err))); });
  });
})();
