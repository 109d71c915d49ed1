  if (window.__velko_console_hooked__) {
    answer({ ok: true, message: '已在捕获中' });
    return;
  }
  Object.defineProperty(window, '__velko_console_hooked__', { value: true });
  window.__velko_console_logs__ = [];
  ['log', 'warn', 'error', 'info', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var args = Array.prototype.map.call(arguments, function (a) {
        if (typeof a === 'string') return a;
        try {
          return JSON.stringify(a);
        } catch (e) {
          return String(a);
        }
      });
      var record = window.__velko_console_logs__;
      if (Array.isArray(record)) {
        record.push({ level: level, time: new Date().toISOString(), args: args });
        if (record.length > 200) record.shift();
      }
      return original.apply(console, arguments);
    };
  });
  answer({ ok: true, message: '开始捕获控制台日志' });
