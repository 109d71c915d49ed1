  try {
    var REF = __velko_ref__;
    var FILES = __velko_files__;
    var el = document.querySelector('[data-velko-ref="' + REF + '"]') ||
      document.querySelector('input[type="file"]');
    if (!el) throw new Error('未找到文件上传元素');
    var list = new DataTransfer();
    for (var i = 0; i < FILES.length; i++) {
      var raw = atob(FILES[i].data);
      var bytes = new Uint8Array(raw.length);
      for (var j = 0; j < raw.length; j++) bytes[j] = raw.charCodeAt(j);
      list.items.add(new File([new Blob([bytes])], FILES[i].name));
    }
    el.files = list.files;
    el.dispatchEvent(new Event('change', { bubbles: true }));
    send({ ok: true, message: '已上传 ' + list.files.length + ' 个文件' });
  } catch (e) {
    send({ ok: false, error: (e && e.message) || 'unknown error' });
  }
