  window.alert = function () {};
  window.confirm = function () { return false; };
  window.prompt = function () { return null; };
  answer({ ok: true, message: '弹窗已屏蔽' });
