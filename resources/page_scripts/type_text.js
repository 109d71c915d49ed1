  var el = __velko_locate__;
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  var TEXT = __velko_text__;
  var DELAY = __velko_delay__;
  var orig = el.value === undefined || el.value === null || el.value === '' ? '' : el.value;
  var finish = function () {
    setValue(el, orig + TEXT);
    fire(el, 'input');
    fire(el, 'change');
    send({ ok: true, message: '已输入 ' + TEXT.length + ' 字符' });
  };
  if (DELAY <= 0 || TEXT.length === 0) {
    finish();
    return;
  }
  var i = 0;
  var key = function (type, ch) { el.dispatchEvent(new KeyboardEvent(type, { key: ch, bubbles: true })); };
  var step = function () {
    var ch = TEXT.charAt(i);
    setValue(el, orig + TEXT.substring(0, i + 1));
    key('keydown', ch);
    key('keypress', ch);
    fire(el, 'input');
    key('keyup', ch);
    i++;
    if (i < TEXT.length) {
      setTimeout(step, DELAY);
    } else {
      finish();
    }
  };
  step();
