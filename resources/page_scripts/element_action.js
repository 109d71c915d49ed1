  try {
    var action = __velko_action__;
    var el = null;
    if (action.ref) el = document.querySelector('[data-velko-ref="' + action.ref + '"]');
    if (!el) {
      if (action.selector) {
        el = document.querySelector(action.selector);
      } else if (action.text) {
        var candidates = document.querySelectorAll('button, a, [role="button"], ' +
          'input[type="submit"], input[type="button"], [role="link"], label, span, div, p, li, ' +
          'td, th, h1, h2, h3, h4, h5, h6');
        for (var i = 0; i < candidates.length; i++) {
          var own = (candidates[i].textContent || '').trim();
          if (own === action.text || own.indexOf(action.text) === 0) {
            el = candidates[i];
            break;
          }
        }
      }
    }
    var needsElement = action.type !== 'press_key' && !(action.type === 'scroll' && !action.ref);
    if (!el && needsElement) {
      throw new Error('未找到元素: ' + (action.ref || action.selector || action.text || '(无)'));
    }
    var tag = '';
    var label = '';
    var ref = '';
    if (el) {
      tag = el.tagName.toLowerCase();
      label = (el.textContent || '').trim().substring(0, 50);
      ref = el.getAttribute('data-velko-ref') || '';
    }
    var value = action.value || '';
    var message;
    if (action.type === 'click') {
      clickElement(el);
      message = '已点击 ' + tag + ' "' + label + '" (' + ref + ')';
    } else if (action.type === 'fill') {
      fillInput(el, value);
      message = '已填写 ' + tag + ' (' + ref + ') = "' + value + '"';
    } else if (action.type === 'scroll') {
      if (action.ref) {
        el.scrollIntoView({ behavior: 'smooth', block: 'center' });
      } else {
        window.scrollBy({ left: action.x || 0, top: action.y || 0, behavior: 'smooth' });
      }
      message = '已滚动';
    } else if (action.type === 'select') {
      el.focus();
      el.value = value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
      el.dispatchEvent(new Event('input', { bubbles: true }));
      message = '已选择 ' + tag + ' (' + ref + ') = "' + value + '"';
    } else if (action.type === 'hover') {
      el.dispatchEvent(new MouseEvent('mouseenter', { bubbles: true, cancelable: true }));
      el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, cancelable: true }));
      el.dispatchEvent(new PointerEvent('pointerenter', { bubbles: true }));
      el.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
      message = '已悬停 ' + tag + ' "' + label + '" (' + ref + ')';
    } else if (action.type === 'press_key') {
      var target = el || document.activeElement || document.body;
      var options = { key: action.key, code: action.key, bubbles: true, cancelable: true };
      var modifiers = action.modifiers || [];
      for (var m = 0; m < modifiers.length; m++) {
        options[String(modifiers[m]).toLowerCase() + 'Key'] = true;
      }
      target.dispatchEvent(new KeyboardEvent('keydown', options));
      target.dispatchEvent(new KeyboardEvent('keypress', options));
      target.dispatchEvent(new KeyboardEvent('keyup', options));
      message = '已按键 ' + action.key;
    } else {
      throw new Error('未知操作类型: ' + action.type);
    }
    send({ ok: true, message: message });
  } catch (e) {
    send({ ok: false, error: (e && e.message) || 'unknown error' });
  }
