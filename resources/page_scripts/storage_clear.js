
  store.clear();
  send({ ok: true, message: '已清空 ' + NAME });
