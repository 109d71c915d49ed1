  var record = Array.isArray(window.__velko_console_logs__) ? window.__velko_console_logs__ : [];
  answer({ ok: true, logs: record.slice(-50), total: record.length });
