  var TEXT = __velko_text__;
  var copyRoute = function () {
    var area = document.createElement('textarea');
    area.value = TEXT;
    area.style.position = 'fixed';
    area.style.left = '-9999px';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  };
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(TEXT).then(function () {
        send({ ok: true, message: '已写入剪贴板' });
      }, function () {
        copyRoute();
        send({ ok: true, message: '已写入剪贴板(降级方式)' });
      });
    } else {
      copyRoute();
      send({ ok: true, message: '已写入剪贴板' });
    }
  } catch (e) {
    send({ ok: false, error: '写入剪贴板失败: ' + (e && e.message) });
  }
