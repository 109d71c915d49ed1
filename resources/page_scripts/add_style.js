  var style = document.createElement('style');
  style.id = __velko_style_id__;
  style.textContent = __velko_css__;
  document.head.appendChild(style);
  send({ ok: true, message: '已注入 CSS (id: ' + __velko_style_id__ + ')' });
