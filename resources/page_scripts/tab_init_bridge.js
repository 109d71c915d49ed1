(function () {
  window.__vk_safe_invoke = function (command, args) {
    try {
      var ipc = window.__TALLOW_IPC__;
      if (ipc && typeof ipc.invoke === 'function') ipc.invoke(command, args);
    } catch (e) {}
  };
  var newWindowTarget = function (value) { return value === '_blank' || value === '_new'; };
  document.addEventListener('click', function (e) {
    var el = e.target;
    while (el && el.tagName !== 'A' && el.tagName !== 'FORM') el = el.parentElement;
    if (!el || el.tagName !== 'A' || !newWindowTarget(el.getAttribute('target'))) return;
    e.preventDefault();
    e.stopPropagation();
    var href = el.href;
    if (typeof href === 'string' && href !== '' && href.indexOf('javascript:') !== 0) {
      window.location.href = href;
    }
  }, true);
  var base = Array.prototype.find.call(document.getElementsByTagName('base'), function (b) {
    return newWindowTarget(b.getAttribute('target'));
  });
  if (base) base.removeAttribute('target');
  document.addEventListener('submit', function (e) {
    var form = e.target;
    if (form && form.tagName === 'FORM' && newWindowTarget(form.getAttribute('target'))) {
      form.removeAttribute('target');
    }
  }, true);
  if (window.__tallowmere_child_key_bridge__) return;
  window.__tallowmere_child_key_bridge__ = true;
  var isEditableTarget = function (target) {
    if (!target) return false;
    var tag = target.tagName ? String(target.tagName).toUpperCase() : '';
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!target.isContentEditable;
  };
  var lowerKey = function (e) { return String(e.key || '').toLowerCase(); };
  var isBridgedKey = function (e) {
    if (e.key === 'F11' || e.key === 'Escape' || e.key === 'F2' || e.key === 'Delete') return true;
    if (e.ctrlKey || e.metaKey) {
      var k = lowerKey(e);
      return k === 'c' || k === 'x' || k === 'v';
    }
    return false;
  };
  var forwardKey = function (e) {
    // Only the user's own key presses: a page cannot make the interface hear keys.
    if (!e.isTrusted || !isBridgedKey(e)) return;
    if (isEditableTarget(e.target) && e.key !== 'F11' && e.key !== 'Escape') return;
    var k = lowerKey(e);
    if ((e.ctrlKey || e.metaKey) && (k === 'c' || k === 'x')) {
      var selection = window.getSelection ? window.getSelection() : null;
      if (selection && String(selection).length > 0) return;
    }
    e.preventDefault();
    e.stopPropagation();
    window.__vk_safe_invoke('browser_key_event', {
      key: String(e.key), ctrlKey: !!e.ctrlKey, metaKey: !!e.metaKey,
      shiftKey: !!e.shiftKey, altKey: !!e.altKey
    });
  };
  window.addEventListener('keydown', forwardKey, true);
  document.addEventListener('keydown', forwardKey, true);
})();

