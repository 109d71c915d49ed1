  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  var X = __velko_x__;
  var Y = __velko_y__;
  var at = X === null || Y === null ? centre(el) : { x: X, y: Y };
  var id = Date.now();
  var point;
  try {
    point = new Touch({ identifier: id, target: el, clientX: at.x, clientY: at.y,
      radiusX: 2.5, radiusY: 2.5, rotationAngle: 0 });
  } catch (refused) {
    point = null;
  }
  if (point) {
    el.dispatchEvent(new TouchEvent('touchstart',
      { bubbles: true, touches: [point], targetTouches: [point], changedTouches: [point] }));
    el.dispatchEvent(new TouchEvent('touchend',
      { bubbles: true, touches: [], targetTouches: [], changedTouches: [point] }));
  } else {
    // WebKitGTK has no Touch constructor: the legacy factories build the same point and lists.
    point = document.createTouch(window, el, id, at.x, at.y, at.x, at.y);
    var one = function () { return document.createTouchList(point); };
    el.dispatchEvent(new TouchEvent('touchstart',
      { bubbles: true, touches: one(), targetTouches: one(), changedTouches: one() }));
    el.dispatchEvent(new TouchEvent('touchend', { bubbles: true,
      touches: document.createTouchList(), targetTouches: document.createTouchList(),
      changedTouches: one() }));
  }
  send({ ok: true, message: '已触摸点击 ' + tagOf(el) });
