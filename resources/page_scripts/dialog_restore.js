  window.alert = saved.alert;
  window.confirm = saved.confirm;
  window.prompt = saved.prompt;
  answer({ ok: true, message: '弹窗已恢复' });
