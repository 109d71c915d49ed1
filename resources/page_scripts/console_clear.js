  window.__velko_console_logs__ = [];
  answer({ ok: true, message: '已清除控制台日志' });
