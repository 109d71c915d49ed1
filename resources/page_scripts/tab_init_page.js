(function () {
  var page = window;
  var open = function (url, target, features) {
    if (url && url !== '' && url !== 'about:blank') page.location.href = url;
    return page;
  };
  try {
    Object.defineProperty(window, 'open', { value: open, writable: true, configurable: true });
  } catch (e) {
    window.open = open;
  }
})();

