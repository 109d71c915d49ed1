
  document.cookie = __velko_name__ + '=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=' +
    __velko_path__ + __velko_domain__;
  send({ ok: true, message: '已删除 cookie: ' + __velko_name__ });
