(async function () {
__velko_send__
  try {
    var W = window.innerWidth;
    var H = window.innerHeight;
    if (__velko_full_page__) {
      var body = document.body ? document.body.scrollHeight : 0;
      var root = document.documentElement ? document.documentElement.scrollHeight : 0;
      H = Math.min(Math.max(body, root, window.innerHeight), 10000);
    }
    var canvas = document.createElement('canvas');
    canvas.width = W;
    canvas.height = H;
    var ctx = canvas.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, W, H);
    var number = function (text, fallback) {
      var n = parseFloat(text);
      return isNaN(n) ? fallback : n;
    };
    var records = [];
    var all = document.getElementsByTagName('*');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      var r = el.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) continue;
      if (r.bottom < 0 || r.top > H || r.right < 0 || r.left > W) continue;
      var s = window.getComputedStyle(el);
      if (s.display === 'none' || s.visibility === 'hidden' || s.opacity === '0') continue;
      var bg = s.backgroundColor;
      var borderWidth = number(s.borderWidth, 0);
      var fontSize = number(s.fontSize, 0);
      var family = String(s.fontFamily || '').split(',')[0].replace(/['"]/g, '').trim();
      var text = '';
      if (el.childNodes.length === 1 && el.childNodes[0].nodeType === 3) {
        text = String(el.childNodes[0].textContent).trim().slice(0, 80);
      }
      var tag = el.tagName.toLowerCase();
      var z = parseInt(s.zIndex, 10);
      records.push({
        x: r.left, y: r.top, w: r.width, h: r.height, bg: bg,
        hasBg: !!bg && bg !== 'rgba(0, 0, 0, 0)' && bg !== 'transparent',
        borderColor: s.borderColor || '#d1d5db',
        borderWidth: borderWidth > 0 ? borderWidth : 1,
        borderRadius: number(s.borderRadius, 0),
        text: text, color: s.color || '#000000', fontSize: fontSize > 0 ? fontSize : 14,
        fontFamily: family || 'sans-serif',
        isInteractive: ['button', 'input', 'select', 'textarea', 'a'].indexOf(tag) >= 0 ||
          el.getAttribute('role') === 'button' || el.hasAttribute('onclick'),
        zIndex: isNaN(z) ? 0 : z, order: records.length
      });
    }
    records.sort(function (a, b) { return a.zIndex - b.zIndex || a.order - b.order; });
    records.forEach(function (d) {
      var clipped = false;
      if (d.borderRadius > 0) {
        var rad = Math.min(d.borderRadius, d.w / 2, d.h / 2);
        ctx.save();
        ctx.beginPath();
        ctx.moveTo(d.x + rad, d.y);
        ctx.lineTo(d.x + d.w - rad, d.y);
        ctx.quadraticCurveTo(d.x + d.w, d.y, d.x + d.w, d.y + rad);
        ctx.lineTo(d.x + d.w, d.y + d.h - rad);
        ctx.quadraticCurveTo(d.x + d.w, d.y + d.h, d.x + d.w - rad, d.y + d.h);
        ctx.lineTo(d.x + rad, d.y + d.h);
        ctx.quadraticCurveTo(d.x, d.y + d.h, d.x, d.y + d.h - rad);
        ctx.lineTo(d.x, d.y + rad);
        ctx.quadraticCurveTo(d.x, d.y, d.x + rad, d.y);
        ctx.closePath();
        ctx.clip();
        clipped = true;
      }
      if (d.hasBg) {
        ctx.fillStyle = d.bg;
        ctx.fillRect(d.x, d.y, d.w, d.h);
      }
      ctx.strokeStyle = d.borderColor;
      ctx.lineWidth = d.borderWidth;
      ctx.strokeRect(d.x, d.y, d.w, d.h);
      if (d.isInteractive && d.hasBg) {
        ctx.strokeStyle = 'rgba(59, 130, 246, 0.5)';
        ctx.lineWidth = 2;
        ctx.setLineDash([4, 4]);
        ctx.strokeRect(d.x + 1, d.y + 1, d.w - 2, d.h - 2);
        ctx.setLineDash([]);
      }
      if (clipped) ctx.restore();
      if (d.text) {
        var fs = Math.min(Math.max(d.fontSize, 10), 24);
        ctx.font = fs + 'px ' + d.fontFamily;
        ctx.fillStyle = d.color;
        var t = d.text;
        if (ctx.measureText(t).width > d.w - 6) {
          while (t.length > 0 && ctx.measureText(t + '...').width > d.w - 6) t = t.slice(0, -1);
          t += '...';
        }
        ctx.fillText(t, d.x + 3, d.y + fs + 2);
      }
    });
    var mark = 'URL: ' + location.href + ' | ' + new Date().toLocaleString();
    ctx.font = '11px sans-serif';
    var width = ctx.measureText(mark).width;
    ctx.fillStyle = 'rgba(0,0,0,0.5)';
    ctx.fillRect(0, H - 22, width + 10, 22);
    ctx.fillStyle = '#ffffff';
    ctx.fillText(mark, 5, H - 7);
    send(canvas.toDataURL('image/png', 0.75));
  } catch (e) {
    send('ERROR:' + ((e && e.message) || 'unknown'));
  }
})();

