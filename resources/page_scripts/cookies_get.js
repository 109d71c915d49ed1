
  var NAME = __velko_name__;
  var value = null;
  for (var i = 0; i < pieces.length; i++) {
    var eq = pieces[i].indexOf('=');
    if (eq > 0 && pieces[i].slice(0, eq) === NAME) {
      value = decodeURIComponent(pieces[i].slice(eq + 1));
      break;
    }
  }
  send({ ok: true, name: NAME, value: value });
