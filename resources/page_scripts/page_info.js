  var root = document.documentElement;
  send({
    ok: true,
    url: window.location.href,
    title: document.title,
    ready_state: document.readyState,
    content_type: document.contentType || 'text/html',
    html_length: root ? root.outerHTML.length : 0,
    viewport: { width: window.innerWidth, height: window.innerHeight },
    scroll: { x: window.scrollX, y: window.scrollY },
    scroll_size: { width: root ? root.scrollWidth : 0, height: root ? root.scrollHeight : 0 }
  });
