(function () {
__velko_send__
  try {
    var max = __velko_max_elements__;
    var maxDepth = 25;
    var list = [];
    var counter = 0;
    var interactiveTags = ['button', 'input', 'select', 'textarea', 'a', 'option', 'details',
      'summary', 'video', 'audio'];
    var interactiveRoles = ['button', 'link', 'checkbox', 'radio', 'combobox', 'listbox',
      'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option', 'slider', 'spinbutton',
      'switch', 'tab', 'textbox', 'searchbox'];
    var cut = function (s, n) { return s.length > n ? s.slice(0, n) : s; };
    var attr = function (node, name) {
      var v = node.getAttribute(name);
      return v ? v : null;
    };
    var visit = function (node, depth) {
      if (list.length >= max || node.nodeType !== 1 || depth > maxDepth) return;
      var tag = node.tagName.toLowerCase();
      var role = node.getAttribute('role');
      var interactive = interactiveTags.indexOf(tag) >= 0 ||
        (role !== null && interactiveRoles.indexOf(role) >= 0) ? 1 :
        (node.hasAttribute('onclick') || node.hasAttribute('tabindex'));
      var rect = node.getBoundingClientRect();
      var style = window.getComputedStyle(node);
      if (rect.width > 0 && rect.height > 0 && style.display !== 'none' &&
          style.visibility !== 'hidden') {
        counter += 1;
        var ref = '@e' + counter;
        node.setAttribute('data-velko-ref', ref);
        var text = '';
        if (node.childNodes.length === 1 && node.childNodes[0].nodeType === 3) {
          text = cut(String(node.childNodes[0].textContent).trim(), 200);
        } else if (tag === 'input' || tag === 'textarea') {
          var placeholder = node.getAttribute('placeholder');
          text = cut(String(placeholder ? placeholder : (node.value ? node.value : '')).trim(), 200);
        } else if (tag === 'img') {
          text = cut(String(node.getAttribute('alt') || node.getAttribute('src') || ''), 200);
        }
        var el = { ref: ref, tag: tag };
        if (role) el.role = role;
        el.text = text;
        var keys = [['ariaLabel', 'aria-label'], ['placeholder', 'placeholder'],
          ['type', 'type'], ['name', 'name']];
        for (var i = 0; i < keys.length; i++) {
          var v = attr(node, keys[i][1]);
          if (v !== null) el[keys[i][0]] = v;
        }
        if (node.id) el.id = node.id;
        var className = cut(String(node.className === undefined ? '' : node.className), 80);
        if (className) el.className = className;
        var href = attr(node, 'href');
        if (href !== null) el.href = href;
        if ('value' in node) el.value = cut(String(node.value), 100);
        if ('checked' in node) el.checked = !!node.checked;
        el.disabled = node.disabled === true || node.getAttribute('aria-disabled') === 'true';
        if (tag === 'select') {
          el.options = Array.prototype.map.call(node.options, function (o) { return o.text; });
        }
        el.rect = { x: Math.round(rect.x), y: Math.round(rect.y), w: Math.round(rect.width),
          h: Math.round(rect.height) };
        el.interactive = interactive;
        list.push(el);
      }
      for (var child = node.firstElementChild; child; child = child.nextElementSibling) {
        visit(child, depth + 1);
      }
    };
    visit(document.body, 0);
    send(JSON.stringify({ url: location.href, title: document.title || '',
      elementCount: list.length, elements: list }));
  } catch (e) {
    send('ERROR:' + ((e && e.message) || 'unknown'));
  }
})();

