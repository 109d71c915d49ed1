
  var count = document.querySelectorAll(__velko_selector__).length;
  send({ ok: true, selector: __velko_selector__, count: count });
