  try {
    var el = __velko_locate__;
    el.select();
    send({ ok: true, message: '已全选文本' });
  } catch (e) {
    send({ ok: false, error: '全选失败: ' + (e && e.message) });
  }
