
  send({ ok: true, key: KEY, value: store.getItem(KEY) });
