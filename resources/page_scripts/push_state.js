  var URL_TEXT = __velko_url__;
  try {
    if (window.next && window.next.router) {
      window.next.router.push(URL_TEXT);
    } else {
      window.history.pushState(null, '', URL_TEXT);
      window.dispatchEvent(new PopStateEvent('popstate'));
    }
    answer({ ok: true, message: '已导航到 ' + URL_TEXT });
  } catch (e) {
    answer({ ok: false, error: '导航失败: ' + (e && e.message) });
  }
