
  var pieces = String(document.cookie || '').split('; ');
