  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  el.scrollIntoView({ behavior: 'smooth', block: 'center' });
  send({ ok: true, message: '已滚动到 ' + tagOf(el) });
