  try {
    send({
      url: window.location.href,
      title: document.title,
      cookies: document.cookie,
      localStorage: JSON.stringify(localStorage),
      sessionStorage: JSON.stringify(sessionStorage),
      timestamp: new Date().toISOString()
    });
  } catch (e) {
    send({ ok: false, error: '收集状态失败: ' + (e && e.message) });
  }
