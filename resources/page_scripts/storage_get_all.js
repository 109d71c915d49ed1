
  var items = {};
  for (var i = 0; i < store.length; i++) {
    var k = store.key(i);
    items[k] = store.getItem(k);
  }
  send({ ok: true, items: items });
