  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  var ATTR = __velko_attr_name__;
  send({ ok: true, attr: ATTR, value: el.getAttribute(ATTR) });
