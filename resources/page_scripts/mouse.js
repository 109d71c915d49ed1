  var ACTION = __velko_action__;
  var X = __velko_x__;
  var Y = __velko_y__;
  var target = document.elementFromPoint(X, Y) || document.body;
  if (ACTION === 'move' || ACTION === 'down' || ACTION === 'up') {
    target.dispatchEvent(new MouseEvent('mouse' + ACTION,
      { bubbles: true, clientX: X, clientY: Y, button: __velko_button__ }));
  } else if (ACTION === 'wheel') {
    target.dispatchEvent(new WheelEvent('wheel', { bubbles: true, clientX: X, clientY: Y,
      deltaX: __velko_delta_x__, deltaY: __velko_delta_y__ }));
  }
  send({ ok: true, message: '已执行鼠标 ' + ACTION + ' 操作' });
