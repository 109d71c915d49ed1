  try {
    var DURATION = __velko_duration__;
    var el = __velko_locate__;
    if (!el) {
      send({ ok: false, error: '元素未找到' });
      return;
    }
    var old = document.querySelectorAll('[data-velko-highlight]');
    for (var i = 0; i < old.length; i++) old[i].remove();
    var r = el.getBoundingClientRect();
    var frame = document.createElement('div');
    frame.setAttribute('data-velko-highlight', 'true');
    frame.style.cssText = 'position:fixed;z-index:999999;pointer-events:none;' +
      'border:3px dashed #ff0000;border-radius:2px;' +
      'left:' + r.left + 'px;top:' + r.top + 'px;' +
      'width:' + r.width + 'px;height:' + r.height + 'px;' +
      'box-shadow:0 0 8px rgba(255,0,0,0.3);transition:opacity 0.3s;';
    var label = document.createElement('div');
    label.setAttribute('data-velko-highlight', 'true');
    label.textContent = tagOf(el);
    label.style.cssText = 'position:fixed;z-index:999999;pointer-events:none;' +
      'left:' + r.left + 'px;top:' + (r.top - 20) + 'px;' +
      'background:#ff0000;color:#fff;font-size:12px;padding:2px 6px;border-radius:4px;' +
      'font-family:monospace;';
    document.body.appendChild(frame);
    document.body.appendChild(label);
    if (DURATION > 0) {
      setTimeout(function () {
        frame.style.opacity = '0';
        label.style.opacity = '0';
        setTimeout(function () {
          if (frame.isConnected) frame.remove();
          if (label.isConnected) label.remove();
        }, 300);
      }, DURATION);
    }
    send({ ok: true, message: '已高亮 ' + tagOf(el) + ' (@' + __velko_bare__ + ')' });
  } catch (e) {
    send({ ok: false, error: (e && e.message) || '高亮脚本异常' });
  }
