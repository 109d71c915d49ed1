(function () {
__velko_send__
  var CONDITION = __velko_condition__;
  var TIMEOUT = __velko_timeout__;
  var start = Date.now();
  var interval = 100;
  if (CONDITION.type === 'ms') interval = Math.min(CONDITION.ms || 1000, TIMEOUT);
  var met = function () {
    var value = CONDITION.value;
    switch (CONDITION.type) {
      case 'selector': return document.querySelector(value) !== null;
      case 'text': return String(document.body.innerText || '').indexOf(value) !== -1;
      case 'url': return window.location.href.indexOf(value) !== -1;
      case 'load': return document.readyState === 'complete';
      case 'ref':
        var node = document.querySelector('[data-velko-ref="' + value + '"]');
        return node !== null && node.disabled !== true;
      default: return false;
    }
  };
  var check = function () {
    var elapsed = Date.now() - start;
    if (elapsed >= TIMEOUT) {
      send(JSON.stringify({ ok: false, error: '等待超时 (' + TIMEOUT + 'ms)', elapsed: elapsed }));
      return;
    }
    if (CONDITION.type === 'ms') {
      send(JSON.stringify({ ok: true, elapsed: CONDITION.ms }));
      return;
    }
    if (met()) {
      send(JSON.stringify({ ok: true, elapsed: elapsed }));
      return;
    }
    setTimeout(check, interval);
  };
  if (CONDITION.type === 'ms') {
    setTimeout(check, interval);
  } else {
    check();
  }
})();
