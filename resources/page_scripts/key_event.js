  var KEY = __velko_key__;
  var target = __velko_target__;
  if (!target) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  target.dispatchEvent(new KeyboardEvent(__velko_event_type__,
    { key: KEY, code: __velko_code__, keyCode: __velko_key_code__, bubbles: true }));
  send({ ok: true, message: __velko_message__ + KEY });
