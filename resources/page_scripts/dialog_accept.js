  var TEXT = __velko_text__;
  window.alert = function () {};
  window.confirm = function () { return true; };
  window.prompt = function () { return TEXT; };
  answer({ ok: true, message: '弹窗将自动接受' });
