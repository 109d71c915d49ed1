// Rule-based fill-position recognition of a 5,000-cell sheet (one region of 500 rows: label and
// blank pairs, every row) and of a Word document of 300 paragraphs and 20 ten-row tables, from the
// office tool's annotated forms; the reading of the annotated text alone beside it.
// Run: cd ui && npx vitest bench --run bench/fill_positions.bench.ts
import { bench, describe } from 'vitest';
import { parseSheetText, parseWordObject } from '../src/features/fill-positions/documentModel';
import { recognizeModel } from '../src/features/fill-positions/steps';
import { pairedSheetText, PAIR_LABELS } from '../src/features/fill-positions/testModels';

const labels = PAIR_LABELS;
const text = pairedSheetText();
const sheetModel = parseSheetText(text, '/b.xlsx');

const wordModel = parseWordObject(
  {
    paragraphs: Array.from({ length: 300 }, (_, i) => ({ text: i % 10 === 0 ? `第${i}条 甲方：________` : `条款正文 ${i}` })),
    tables: Array.from({ length: 20 }, () => ({
      cells: Array.from({ length: 10 }, (_, row) => [0, 1, 2, 3].map((col) => ({ row, col, text: col % 2 === 0 ? labels[(row + col) % labels.length] : '' }))).flat(),
    })),
    sdts: [],
  },
  '/c.docx',
);

describe('fill-position recognition', () => {
  bench('sheet of 5,000 cells: read the annotated text', () => {
    parseSheetText(text, '/b.xlsx');
  });
  bench('sheet of 5,000 cells: recognise', () => {
    recognizeModel(sheetModel);
  });
  bench('Word, 300 paragraphs and 800 table cells: recognise', () => {
    recognizeModel(wordModel);
  });
});
