  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  var value = el.value;
  if (value === undefined) value = '';
  send({ ok: true, value: value, tag: tagOf(el) });
