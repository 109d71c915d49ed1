  var el = byRef(__velko_bare__);
  var VALUES = __velko_values__;
  if (!el || el.tagName !== 'SELECT') {
    send({ ok: false, error: '元素未找到或不是 select 元素' });
    return;
  }
  for (var i = 0; i < el.options.length; i++) {
    el.options[i].selected = VALUES.indexOf(el.options[i].value) !== -1;
  }
  fire(el, 'change');
  send({ ok: true, message: '已选中 ' + VALUES.length + ' 个选项' });
