  try {
    var REF = __velko_ref__;
    var CHECKED = __velko_checked__;
    var el = document.querySelector('[data-velko-ref="' + REF + '"]');
    if (!el) throw new Error('未找到元素');
    el.checked = CHECKED;
    el.dispatchEvent(new Event('change', { bubbles: true }));
    el.dispatchEvent(new Event('input', { bubbles: true }));
    send({ ok: true, message: '已' + __velko_word__ + ' ' + el.tagName.toLowerCase() + ' (' +
      (el.getAttribute('data-velko-ref') || '') + ')' });
  } catch (e) {
    send({ ok: false, error: (e && e.message) || 'unknown error' });
  }
