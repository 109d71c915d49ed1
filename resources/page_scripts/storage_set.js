
  try {
    store.setItem(KEY, __velko_value__);
    send({ ok: true, message: '已设置 ' + NAME + ': ' + KEY });
  } catch (e) {
    send({ ok: false, error: String(e && e.message !== undefined ? e.message : e) });
  }
