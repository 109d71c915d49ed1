
  var NAME = __velko_store_name__;
  var KEY = __velko_key__;
  var store = window.__velko_store__ || {};
