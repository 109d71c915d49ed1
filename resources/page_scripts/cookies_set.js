
  try {
    document.cookie = __velko_cookie__;
    send({ ok: true, message: '已设置 cookie: ' + __velko_name__ });
  } catch (e) {
    send({ ok: false, error: String(e && e.message !== undefined ? e.message : e) });
  }
