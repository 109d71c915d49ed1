  try {
    var COOKIES = __velko_cookies__;
    var URL_TEXT = __velko_url__;
    if (COOKIES) {
      COOKIES.split('; ').forEach(function (piece) {
        var at = piece.indexOf('=');
        if (at > 0) {
          document.cookie = piece.substring(0, at) + '=' + piece.substring(at + 1) + '; path=/';
        }
      });
    }
    var restore = function (text, store) {
      var items = JSON.parse(text);
      Object.keys(items).forEach(function (key) {
        try {
          store.setItem(key, items[key]);
        } catch (skipped) {
          // a full quota skips this key only
        }
      });
    };
    restore(__velko_local__, localStorage);
    restore(__velko_session__, sessionStorage);
    send({ ok: true, message: '状态已加载', url: URL_TEXT });
  } catch (e) {
    send({ ok: false, error: '加载状态失败: ' + (e && e.message) });
  }
