(function () {
__velko_send_function__
  var send = function (value) { sendText(JSON.stringify(value)); };__velko_body__
})();

