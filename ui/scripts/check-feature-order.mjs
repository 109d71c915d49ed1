// The interface's feature order: every folder of src/features has a place in FEATURE_ORDER, from
// lowest to highest, and a feature's files import only its own files, lower features, lib/ and the
// shared assets and test fixtures; lib/ imports no feature. So the feature graph has no cycle, and
// a shared piece lives in lib/ or in the lowest feature that needs it. Run by `npm run typecheck`:
// each violation is printed with the importing file, the imported file and the rule, and the run
// fails.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

export const FEATURE_ORDER = [
  'auth',
  'profile',
  'updates',
  'tabs',
  'ai-settings',
  'settings',
  'editor',
  'backups',
  'explorer',
  'assistant',
  'fill-positions',
  'workbook-scan',
  'details',
  'datatable',
  'previews',
  'templates',
  'browser',
  'chat',
  'workbench',
  'root',
];

// Folders of src/ that any file may import: shared images and the tests' fixtures.
const SHARED = ['assets', 'testing'];

const src = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src');

function sourceFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (/\.(ts|tsx|mts)$/.test(entry.name) && !entry.name.endsWith('.d.ts')) out.push(full);
  }
  return out;
}

// Where a file lies: ['feature', name], ['lib'], ['shared'] or ['top'] (main.tsx and the like).
function placeOf(file) {
  const [first, second] = path.relative(src, file).split(path.sep);
  if (first === 'features') return ['feature', second];
  if (first === 'lib') return ['lib'];
  if (SHARED.includes(first)) return ['shared'];
  return ['top'];
}

const rel = (file) => path.relative(path.join(src, '..'), file);

// The rule an import breaks, or null.
function broken(from, to) {
  const [fromKind, fromFeature] = placeOf(from);
  const [toKind, toFeature] = placeOf(to);
  if (toKind !== 'feature') return null;
  if (fromKind === 'lib') return `lib/ imports no feature; move what it needs of '${toFeature}' into lib/`;
  if (fromKind !== 'feature' || fromFeature === toFeature) return null;
  const a = FEATURE_ORDER.indexOf(fromFeature);
  const b = FEATURE_ORDER.indexOf(toFeature);
  if (b > a)
    return `feature '${fromFeature}' may import only lower features and lib/, and '${toFeature}' is above it in FEATURE_ORDER; move the shared piece into lib/ or into '${fromFeature}'`;
  return null;
}

export function violations() {
  const found = [];
  const features = fs.readdirSync(path.join(src, 'features'), { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name);
  for (const f of features)
    if (!FEATURE_ORDER.includes(f)) found.push(`src/features/${f}: not in FEATURE_ORDER (scripts/check-feature-order.mjs); give it its place there`);
  for (const f of FEATURE_ORDER)
    if (!features.includes(f)) found.push(`FEATURE_ORDER names '${f}', which is no folder of src/features`);
  for (const file of sourceFiles(src)) {
    const info = ts.preProcessFile(fs.readFileSync(file, 'utf8'), true, true);
    for (const { fileName } of info.importedFiles) {
      if (!fileName.startsWith('.')) continue;
      const target = path.resolve(path.dirname(file), fileName.replace(/\?.*$/, ''));
      const rule = broken(file, target);
      if (rule) found.push(`${rel(file)} imports ${rel(target)}: ${rule}`);
    }
  }
  return found;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const found = violations();
  for (const line of found) console.error(line);
  if (found.length > 0) {
    console.error(`feature order: ${found.length} violation${found.length === 1 ? '' : 's'}`);
    process.exit(1);
  }
}
