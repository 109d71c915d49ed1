// What every preview frame's document carries in front of the stored page: a content security
// policy that loads nothing from the network, and the key bridge that posts the keys the shell
// handles (F11, Escape, F2, Delete, copy, cut, paste) to the parent and nothing else.
import { framedDocument } from '../datatable/charts/pageFrame';

export const KEY_BRIDGE_FLAG = '__tallowmere_f11_bridge__';

export const KEY_BRIDGE_SCRIPT = `(function(){
if (window.${KEY_BRIDGE_FLAG}) return; window.${KEY_BRIDGE_FLAG} = true;
var f11Down = false;
function post(m){ try { parent.postMessage(m, '*'); } catch (e) { /* a detached frame has no parent to tell */ } }
function selected(){ var s = window.getSelection && window.getSelection(); return !!s && String(s).length > 0; }
function down(e){
  var k = e.key, mod = e.ctrlKey || e.metaKey, lower = String(k || '').toLowerCase();
  if (k === 'F11') { e.preventDefault(); f11Down = true; post({type:'tallowmere-f11-toggle'}); return; }
  if (k === 'Escape') { e.preventDefault(); post({type:'tallowmere-esc-exit'}); return; }
  var copyCut = mod && (lower === 'c' || lower === 'x');
  if (copyCut && selected()) return;
  if (k === 'F2' || k === 'Delete' || copyCut || (mod && lower === 'v')) {
    e.preventDefault();
    post({type:'tallowmere-key', key:k, ctrlKey:e.ctrlKey, metaKey:e.metaKey, shiftKey:e.shiftKey, altKey:e.altKey});
  }
}
// A key-up of F11 whose key-down never reached the page (taken by the web view) still toggles.
function up(e){ if (e.key !== 'F11') return; e.preventDefault(); if (!f11Down) post({type:'tallowmere-f11-toggle'}); f11Down = false; }
var seen = new WeakSet();
function once(fn){ return function(e){ if (seen.has(e)) return; seen.add(e); fn(e); }; }
var d = once(down), u = once(up);
document.addEventListener('keydown', d, true); window.addEventListener('keydown', d, true);
document.addEventListener('keyup', u, true); window.addEventListener('keyup', u, true);
})();`;

// The frame's inline document for a stored page or an office rendering.
export function previewDocument(html: string): string {
  return framedDocument(`<script>${KEY_BRIDGE_SCRIPT}</script>\n${html}`);
}
