  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  el.value = '';
  fire(el, 'input');
  fire(el, 'change');
  send({ ok: true, message: '已清空 ' + tagOf(el) });
