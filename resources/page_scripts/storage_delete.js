
  store.removeItem(KEY);
  send({ ok: true, message: '已删除 ' + NAME + ': ' + KEY });
