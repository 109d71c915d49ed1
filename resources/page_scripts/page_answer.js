(function () {
  var answer = function (value) {
    document.documentElement.setAttribute(__velko_attr__, JSON.stringify(value));
  };
__velko_body__
})();

