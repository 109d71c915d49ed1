
  var REF = __velko_ref__;
  var SELECTOR = __velko_selector__;
  var el;
  if (REF !== null) {
    el = document.querySelector('[data-velko-ref="@' + REF.replace(/^@+/, '') + '"]');
  } else if (SELECTOR !== null) {
    el = document.querySelector(SELECTOR);
  } else {
    el = document.activeElement;
  }
