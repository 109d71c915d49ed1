  var byRef = function (bare) {
    return document.querySelector('[data-velko-ref="@' + bare + '"]');
  };
  var tagOf = function (node) { return node.tagName ? node.tagName.toLowerCase() : 'element'; };
  var fire = function (node, type) { node.dispatchEvent(new Event(type, { bubbles: true })); };
  var centre = function (node) {
    var r = node.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  };
  // Through the setter of the element's own interface, so frameworks that wrap value notice.
  var setValue = function (node, text) {
    var proto = null;
    if (node instanceof HTMLInputElement) proto = HTMLInputElement.prototype;
    if (node instanceof HTMLTextAreaElement) proto = HTMLTextAreaElement.prototype;
    var d = proto && Object.getOwnPropertyDescriptor(proto, 'value');
    if (d && d.set) {
      d.set.call(node, text);
    } else {
      node.value = text;
    }
  };
