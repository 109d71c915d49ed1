  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  var TYPE = __velko_event_type__;
  var DATA = __velko_event_data__;
  var detail = DATA === null ? null : JSON.parse(DATA);
  var event = detail !== null
    ? new CustomEvent(TYPE, { bubbles: true, cancelable: true, detail: detail })
    : new Event(TYPE, { bubbles: true, cancelable: true });
  el.dispatchEvent(event);
  send({ ok: true, message: '已派发 ' + TYPE + ' 事件到 ' + tagOf(el) + ' (@' + __velko_bare__ + ')' });
