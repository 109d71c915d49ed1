
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  el.focus();
  send({ ok: true, message: '已聚焦 ' + (el.tagName ? el.tagName.toLowerCase() : 'element') });
