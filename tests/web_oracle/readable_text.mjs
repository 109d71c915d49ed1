// Web fetch's title and readable text of an HTML page, built on parse5 (an HTML5 parser nobody on
// the project wrote). Reads a JSON array of file paths on stdin, writes a JSON array of
// {title, text} in the same order. Imported, it gives `readable` alone.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { parse, parseFragment, serialize } from 'parse5';

// White_Space, as the trims of the command define it (not JavaScript's own trim).
const WS = '\\u0009-\\u000D\\u0020\\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000';
const trimRe = new RegExp(`^[${WS}]+|[${WS}]+$`, 'gu');
const trim = (s) => s.replace(trimRe, '');

function find(node, tag) {
  if (node.tagName === tag) return node;
  for (const child of node.childNodes || []) {
    const hit = find(child, tag);
    if (hit) return hit;
  }
  if (node.content) return find(node.content, tag);
  return null;
}

function texts(node, out) {
  for (const child of node.childNodes || []) {
    if (child.nodeName === '#text') out.push(child.value);
    else texts(child.content || child, out);
  }
  return out;
}

export function readable(html) {
  const doc = parse(html, { scriptingEnabled: false });
  const titleEl = find(doc, 'title');
  const title = titleEl ? trim(texts(titleEl, []).join('')) : '';
  const body = find(doc, 'body');
  if (!body) return { title, text: '' };
  let inner = serialize(body);
  for (const re of [/<script\b[^>]*>.*?<\/script>/gs, /<style\b[^>]*>.*?<\/style>/gs,
                    /<noscript\b[^>]*>.*?<\/noscript>/gs, /<svg\b[^>]*>.*?<\/svg>/gs]) {
    inner = inner.replace(re, '');
  }
  const fragment = parseFragment(body, inner, { scriptingEnabled: false });
  const joined = texts(fragment, []).map(trim).filter((t) => t !== '').join('\n');
  let out = '';
  let previousEmpty = false;
  for (let line of joined.split('\n')) {
    if (line.endsWith('\r')) line = line.slice(0, -1);
    line = trim(line);
    if (line !== '') {
      out += line + '\n';
      previousEmpty = false;
    } else {
      if (!previousEmpty) out += '\n';
      previousEmpty = true;
    }
  }
  return { title, text: trim(out) };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const paths = JSON.parse(readFileSync(0, 'utf8'));
  process.stdout.write(JSON.stringify(paths.map((p) => readable(readFileSync(p, 'utf8')))));
}
