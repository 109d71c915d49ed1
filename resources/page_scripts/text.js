(function () {
__velko_send__
  try {
    var text = document.body ? (document.body.innerText || '') : '';
    send(text.length > 6000 ? text.slice(0, 6000) : text);
  } catch (e) {
    send('ERROR:' + ((e && e.message) || 'unknown'));
  }
})();

