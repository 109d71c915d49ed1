(function () {
__velko_send__
  var root = document.documentElement;
  if (!root) return;
  var text = root.getAttribute(__velko_attr__);
  if (text === null) return;
  root.removeAttribute(__velko_attr__);
  send(text);
})();

