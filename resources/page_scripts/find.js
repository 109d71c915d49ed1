  var ROLE = __velko_role__;
  var TEXT = __velko_text__;
  var LABEL = __velko_label__;
  var PLACEHOLDER = __velko_placeholder__;
  var ALT = __velko_alt__;
  var TITLE = __velko_title__;
  var TESTID = __velko_testid__;
  var ACTION = __velko_action__;
  var VALUE = __velko_value__;
  var roles = {
    button: 'button, input[type="button"], input[type="submit"], input[type="reset"], [role="button"]',
    link: 'a, [role="link"]',
    textbox: 'textarea, input:not([type]), input[type="text"], input[type="email"], ' +
      'input[type="password"], input[type="search"], input[type="url"], input[type="tel"], ' +
      'input[type="number"], [role="textbox"]',
    checkbox: 'input[type="checkbox"], [role="checkbox"]',
    combobox: 'select, [role="combobox"]',
    radio: 'input[type="radio"], [role="radio"]',
    heading: 'h1, h2, h3, h4, h5, h6, [role="heading"]',
    img: 'img, [role="img"]',
    listbox: 'ul, ol, [role="listbox"]',
    option: 'option, [role="option"]',
    dialog: 'dialog, [role="dialog"]',
    navigation: 'nav, [role="navigation"]',
    search: 'form[role="search"], input[type="search"], [role="search"]',
    form: 'form, [role="form"]',
    table: 'table, [role="table"], [role="grid"]',
    menu: '[role="menu"], [role="menubar"]',
    menuitem: '[role="menuitem"]'
  };
  var selector = '*';
  if (ROLE) {
    selector = Object.prototype.hasOwnProperty.call(roles, ROLE) ? roles[ROLE]
      : '[role="' + ROLE + '"]';
  }
  if (TESTID) {
    selector = '[data-testid="' + TESTID + '"], [data-test-id="' + TESTID + '"], [data-test="' +
      TESTID + '"]';
  }
  var shown = function (node) { return node.innerText || node.textContent || ''; };
  var prop = function (node, name) { return node[name] || node.getAttribute(name) || ''; };
  var has = function (within, wanted) {
    return !wanted || String(within).toLowerCase().indexOf(wanted.toLowerCase()) !== -1;
  };
  var all = document.querySelectorAll(selector);
  var found = null;
  var count = 0;
  for (var i = 0; i < all.length; i++) {
    var c = all[i];
    if (c.closest('[data-velko-highlight]')) continue;
    var l = document.querySelector('label[for="' + (c.id || '') + '"]');
    var label = l ? shown(l).trim() : '';
    if (has(shown(c).trim(), TEXT) && has(label, LABEL) && has(prop(c, 'placeholder'), PLACEHOLDER) &&
        has(prop(c, 'alt'), ALT) && has(prop(c, 'title'), TITLE)) {
      if (!found) found = c;
      count++;
    }
  }
  if (!found) {
    send({ ok: false, error: '未找到匹配元素', candidates: 0 });
    return;
  }
  var answer = {
    ok: true,
    tag: found.tagName ? found.tagName.toLowerCase() : 'element',
    text: shown(found).substring(0, 200),
    candidates: count
  };
  var ref = found.getAttribute('data-velko-ref');
  if (ref) answer.ref = ref;
  var ran = true;
  if (ACTION === 'click') {
    found.click();
  } else if (ACTION === 'fill') {
    found.value = '';
    fire(found, 'focus');
    found.value = VALUE;
    fire(found, 'input');
    fire(found, 'change');
  } else if (ACTION === 'type') {
    found.value = (found.value || '') + VALUE;
    fire(found, 'input');
    fire(found, 'change');
  } else if (ACTION === 'check') {
    found.checked = !found.checked;
    fire(found, 'change');
  } else if (ACTION === 'hover') {
    var at = centre(found);
    found.dispatchEvent(new MouseEvent('mouseenter', { bubbles: true, clientX: at.x, clientY: at.y }));
    found.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientX: at.x, clientY: at.y }));
  } else {
    ran = false;
  }
  if (ran) answer.message = '已执行 ' + ACTION + ' 操作';
  send(answer);
