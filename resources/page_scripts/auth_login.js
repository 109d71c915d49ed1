  try {
    var URL_TEXT = __velko_url__;
    if (window.location.origin !== new URL(URL_TEXT).origin) {
      send({ ok: false, error: '凭据网址与当前页面不符: ' + URL_TEXT });
      return;
    }
    var find = function (selector) {
      if (!selector) return null;
      var el = document.querySelector(selector);
      if (!el) throw new Error('未找到元素: ' + selector);
      return el;
    };
    // Every element is found before anything is filled, so a missing one leaves the form as it was.
    var user = find(__velko_username_selector__);
    var password = find(__velko_password_selector__);
    var submit = find(__velko_submit_selector__);
    if (user) fillInput(user, __velko_username__);
    if (password) fillInput(password, __velko_password__);
    if (submit) clickElement(submit);
    send({ ok: true, message: '已填写凭据: ' + __velko_stem__ });
  } catch (e) {
    send({ ok: false, error: (e && e.message) || 'unknown error' });
  }
