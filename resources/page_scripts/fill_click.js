  // Fills an input as a person does: emptied, then the text, with the events frameworks listen
  // for. Only input elements take the input setter; any other element throws.
  var fillInput = function (el, text) {
    var d = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
    var setValue = function (v) {
      if (d && d.set) {
        d.set.call(el, v);
      } else {
        el.value = v;
      }
    };
    el.focus();
    setValue('');
    el.dispatchEvent(new Event('input', { bubbles: true }));
    setValue(text);
    el.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };
  // The element's own click, then a dispatched click and the pointer pair.
  var clickElement = function (el) {
    el.scrollIntoView({ behavior: 'instant', block: 'center' });
    el.focus();
    el.click();
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    el.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
  };
