  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  setValue(el, __velko_text__);
  send({ ok: true, message: '已设置 ' + tagOf(el) + ' 的值（未触发事件）' });
