  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  var at = centre(el);
  var options = { bubbles: true, cancelable: true, button: 0, clientX: at.x, clientY: at.y };
  el.dispatchEvent(new MouseEvent('click', options));
  el.dispatchEvent(new MouseEvent('dblclick', options));
  send({ ok: true, message: '已双击 ' + tagOf(el) });
