// Printing the rendered document: the page's style sheets and the document in a hidden frame of
// A4 width, printed once it has loaded and removed a second later.
export function printDocument(content: HTMLElement): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position:fixed;right:0;bottom:0;width:210mm;height:0;border:0;visibility:hidden';
  const styles = Array.from(document.querySelectorAll('style, link[rel="stylesheet"]'))
    .map((n) => n.outerHTML)
    .join('');
  const page =
    '<style>@page{margin:0}body{margin:0;width:210mm;font-size:14px;line-height:1.6;' +
    '-webkit-print-color-adjust:exact;print-color-adjust:exact}tr{break-inside:avoid}table{break-inside:auto}</style>';
  frame.srcdoc = `<!doctype html><html><head><meta charset="utf-8">${styles}${page}</head><body><div class="tm-md-content">${content.outerHTML}</div></body></html>`;
  frame.onload = () => {
    frame.contentWindow?.focus();
    frame.contentWindow?.print();
    setTimeout(() => frame.remove(), 1000);
  };
  document.body.appendChild(frame);
}
