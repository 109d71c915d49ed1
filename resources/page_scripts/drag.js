  var from = byRef(__velko_from__);
  var to = byRef(__velko_to__);
  if (!from || !to) {
    send({ ok: false, error: '源元素或目标元素未找到' });
    return;
  }
  var a = centre(from);
  var b = centre(to);
  var pointer = function (node, type, x, y) {
    var options = { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y };
    node.dispatchEvent(new PointerEvent('pointer' + type, options));
    node.dispatchEvent(new MouseEvent('mouse' + type, options));
  };
  pointer(from, 'down', a.x, a.y);
  for (var i = 1; i <= 10; i++) {
    pointer(from, 'move', a.x + (b.x - a.x) * i / 10, a.y + (b.y - a.y) * i / 10);
  }
  pointer(to, 'up', b.x, b.y);
  send({ ok: true, message: '已拖拽 ' + tagOf(from) + ' → ' + tagOf(to) });
