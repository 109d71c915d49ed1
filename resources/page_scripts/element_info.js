
  if (!el) {
    send({ ok: false, error: '元素未找到' });
    return;
  }
  var text = String(el.innerText || el.textContent || '').slice(0, 2000);
  var html = String(el.innerHTML || '').slice(0, 5000);
  var attributes = {};
  for (var i = 0; i < el.attributes.length; i++) {
    var a = el.attributes[i];
    if (a.name !== 'data-velko-ref') attributes[a.name] = a.value;
  }
  var r = el.getBoundingClientRect();
  var s = window.getComputedStyle(el);
  send({
    ok: true,
    tag: el.tagName ? el.tagName.toLowerCase() : 'unknown',
    text: text,
    innerHTML: html,
    value: 'value' in el ? el.value : null,
    attributes: attributes,
    box: { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width),
      height: Math.round(r.height) },
    styles: { display: s.display, visibility: s.visibility, color: s.color,
      fontSize: s.fontSize, fontWeight: s.fontWeight, position: s.position,
      opacity: s.opacity, cursor: s.cursor },
    visible: !!(el.offsetParent || el.getClientRects().length > 0),
    enabled: !el.disabled,
    checked: 'checked' in el ? el.checked : null,
    hasFocus: document.activeElement === el
  });
