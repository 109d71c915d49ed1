
  var cookies = [];
  for (var i = 0; i < pieces.length; i++) {
    var eq = pieces[i].indexOf('=');
    if (eq > 0) {
      cookies.push({ name: pieces[i].slice(0, eq),
        value: decodeURIComponent(pieces[i].slice(eq + 1)) });
    }
  }
  send({ ok: true, cookies: cookies });
