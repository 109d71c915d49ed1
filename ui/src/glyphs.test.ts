// Every character the interface can put on screen must be drawn by a font the install script
// installs: a symbol missing from all of them renders as an empty box in the window. The texts are
// the string literals, template parts and JSX texts of the interface's own modules (comments and
// regular expressions never reach the screen) and the style sheets; the fonts are the "fonts-"
// packages of scripts/install-deps.sh, read through fontconfig's charset of each installed face.
import ts from 'typescript';
import { beforeAll, describe, expect, it } from 'vitest';

// Node's modules are named at run time, without their typings, which the interface's build does
// not carry.
type Node = {
  execFileSync(cmd: string, args: string[], options: { encoding: 'utf8' }): string;
  existsSync(p: string): boolean;
  readFileSync(p: string, encoding: 'utf8'): string;
  statSync(p: string): { isFile(): boolean };
  path: { resolve(...p: string[]): string; dirname(p: string): string; join(...p: string[]): string; relative(a: string, b: string): string };
};
let node: Node;
const load = (name: string) => import(/* @vite-ignore */ name);
beforeAll(async () => {
  const [cp, fs, path] = await Promise.all([load('node:child_process'), load('node:fs'), load('node:path')]);
  node = { execFileSync: cp.execFileSync, existsSync: fs.existsSync, readFileSync: fs.readFileSync, statSync: fs.statSync, path: path.default };
});
const execFileSync: Node['execFileSync'] = (...a) => node.execFileSync(...a);
const existsSync: Node['existsSync'] = (p) => node.existsSync(p);
const readFileSync: Node['readFileSync'] = (p, e) => node.readFileSync(p, e);
const statSync: Node['statSync'] = (p) => node.statSync(p);
const path: Node['path'] = {
  resolve: (...p) => node.path.resolve(...p),
  dirname: (p) => node.path.dirname(p),
  join: (...p) => node.path.join(...p),
  relative: (a, b) => node.path.relative(a, b),
};

const ui = decodeURIComponent(new URL('..', import.meta.url).pathname).replace(/\/$/, '');
const repo = decodeURIComponent(new URL('../..', import.meta.url).pathname).replace(/\/$/, '');

function fontPackages(): string[] {
  const script = readFileSync(path.join(repo, 'scripts/install-deps.sh'), 'utf8');
  const list = /^packages=\(([\s\S]*?)^\)/m.exec(script)?.[1] ?? '';
  const words = list
    .split('\n')
    .map((line) => line.replace(/#.*/, ''))
    .join(' ')
    .split(/\s+/);
  return words.filter((w) => w.startsWith('fonts-'));
}

function fontFiles(pkg: string): string[] {
  return execFileSync('dpkg', ['-L', pkg], { encoding: 'utf8' })
    .split('\n')
    .filter((f: string) => /\.(ttf|otf|ttc)$/i.test(f));
}

// fontconfig writes a charset as hexadecimal code points and ranges: "20-7e a0 ...".
function parseCharset(text: string, into: Array<[number, number]>) {
  for (const item of text.trim().split(/\s+/)) {
    if (!item) continue;
    const [a, b] = item.split('-');
    into.push([parseInt(a, 16), parseInt(b ?? a, 16)]);
  }
}

function coverage(): { fonts: string[]; covers: (cp: number) => boolean } {
  const ranges: Array<[number, number]> = [];
  const fonts: string[] = [];
  for (const pkg of fontPackages()) {
    for (const file of fontFiles(pkg)) {
      fonts.push(file);
      for (const face of execFileSync('fc-query', ['--format=%{charset}\\n', file], { encoding: 'utf8' }).split('\n')) parseCharset(face, ranges);
    }
  }
  const covered = new Set<number>();
  for (const [a, b] of ranges) for (let cp = a; cp <= b; cp++) covered.add(cp);
  return { fonts, covers: (cp) => covered.has(cp) };
}

const sources = new Map<string, ts.SourceFile>();
function parsed(file: string): ts.SourceFile {
  let source = sources.get(file);
  if (!source) {
    source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, false, file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    sources.set(file, source);
  }
  return source;
}

// The modules the build takes in: everything reachable from the entry by relative imports, style
// sheets included; tests and their fixtures never are.
function builtModules(entry: string): string[] {
  const seen = new Set<string>();
  const resolve = (from: string, spec: string): string | undefined => {
    const base = path.resolve(path.dirname(from), spec.replace(/\?.*$/, ''));
    for (const c of [base, `${base}.ts`, `${base}.tsx`, path.join(base, 'index.ts'), path.join(base, 'index.tsx')]) {
      if (existsSync(c) && statSync(c).isFile()) return c;
    }
    return undefined;
  };
  const walk = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    if (!/\.tsx?$/.test(file)) return;
    const source = parsed(file);
    const visit = (node: ts.Node) => {
      let spec: ts.Expression | undefined;
      if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) spec = node.moduleSpecifier;
      else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) spec = node.arguments[0];
      if (spec && ts.isStringLiteralLike(spec) && spec.text.startsWith('.')) {
        const target = resolve(file, spec.text);
        if (target) walk(target);
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  };
  walk(entry);
  return [...seen].filter((f: string) => /\.(tsx?|css)$/.test(f));
}

// The texts of one module: what its literals and JSX hold once the escapes are read.
function moduleTexts(file: string): string[] {
  if (file.endsWith('.css')) return [readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '')];
  const source = parsed(file);
  const texts: string[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) return;
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node) || ts.isJsxText(node)) {
      texts.push(node.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return texts;
}

// Control and format characters (line breaks, joiners, variation selectors, the byte-order mark)
// and lone surrogates are never drawn as glyphs of their own.
const undrawn = /[\p{Cc}\p{Cf}\p{Cs}\p{Co}\p{Cn}\uFE00-\uFE0F]/u;

describe('interface glyphs', () => {
  it('every character of the interface is in a font the install script installs', () => {
    const { fonts, covers } = coverage();
    expect(fonts.length, 'no font files from the fonts- packages of install-deps.sh are installed').toBeGreaterThan(0);
    const files = [...builtModules(path.join(ui, 'src/main.tsx')), path.join(ui, 'index.html')];
    expect(files.length).toBeGreaterThan(100);
    const missing = new Map<number, Set<string>>();
    for (const file of files) {
      const texts = file.endsWith('.html') ? [readFileSync(file, 'utf8')] : moduleTexts(file);
      for (const t of texts) {
        for (const ch of t) {
          const cp = ch.codePointAt(0)!;
          if (cp < 0x80 || undrawn.test(ch) || covers(cp)) continue;
          if (!missing.has(cp)) missing.set(cp, new Set());
          missing.get(cp)!.add(path.relative(repo, file));
        }
      }
    }
    const report = [...missing]
      .sort(([a], [b]) => a - b)
      .map(([cp, where]) => `U+${cp.toString(16).toUpperCase().padStart(4, '0')} ${String.fromCodePoint(cp)} in ${[...where].join(', ')}`);
    expect(report).toEqual([]);
  }, 120_000);
});
