  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  send({ ok: true, html: el.innerHTML || '' });
