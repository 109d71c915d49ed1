// One field record per label–input pair: its type, unit, context, detection kind and confidence.

import type { Block, SheetProfile } from './blocks';
import type { ContextEntry, InputContext } from './context';
import type { Direction, Pair } from './pairs';
import type { BlockStyle } from './source';
import { aliasesFor, detectionBonus, examplesFor, normaliseLabel, twoDecimals, typeByLabel, unitByLabel } from './words';

export type SourceType = 'numFmt' | 'label_text' | 'default' | 'subtable_cross' | 'footer_stamp_label';

export interface FieldRecord {
  id: string;
  sheet: string;
  range: string;
  master: string;
  label_range: string;
  label: string;
  semanticPath: string;
  itemKey: string;
  rowContext: ContextEntry[];
  columnContext: ContextEntry[];
  semantic_type: string;
  unit: string | null;
  format_hint: string | null;
  description: string | null;
  examples: string[];
  alias: string[];
  detectionKind: string;
  source: string;
  source_type: SourceType;
  direction: Direction;
  fillMode: 'required' | 'optional' | 'none';
  required: boolean;
  default: null;
  placeholder: null;
  candidates: string[] | null;
  confidence: number;
  groupId: string;
  notes: string[];
  is_merged: boolean;
  style: BlockStyle;
  /** Set on fields inside a subtable or a table block. */
  table_block_id?: string;
}

interface TypeGuess {
  type: string;
  hint: string | null;
  source: SourceType;
}

/** The type a number format implies, else the label's words, else "text". */
export function semanticTypeOf(numFmt: string | null, labelText: string): TypeGuess {
  const fmt = (numFmt ?? '').toLowerCase();
  const byFormat = (type: string): TypeGuess => ({ type, hint: fmt, source: 'numFmt' });
  if (['yyyy', 'yy/', 'mm-dd', 'dd/mm'].some((p) => fmt.includes(p))) return byFormat('date');
  if (fmt.includes(':')) return byFormat('datetime');
  if (fmt.includes('%')) return byFormat('percentage');
  if (fmt.includes('0.00') || fmt.includes('#,##0')) return byFormat('number');
  if (/"[^"]*[¥$元][^"]*"/u.test(fmt)) return byFormat('currency');
  const byLabel = typeByLabel(labelText.trim().replace(/[:：]+$/u, ''));
  return byLabel ? { type: byLabel, hint: null, source: 'label_text' } : { type: 'text', hint: null, source: 'default' };
}

const noneWords = ['记录', '表', '档案', '目录', '封面', '页', '说明'];

export interface FieldInputs {
  sheet: string;
  profile: SheetProfile;
  validations: ReadonlyMap<string, string[]>;
  descriptions: ReadonlyMap<string, string>;
}

function detectionOf(input: Block, label: Block, candidates: string[] | null, source: SourceType): string {
  if (input.detectionKind) return input.detectionKind;
  if (candidates && candidates.length > 0) return 'data_validation';
  if (input.isMerged || label.isMerged) return 'merged_pair';
  if (input.style.border || input.style.fill !== null) return 'styled_blank';
  return source === 'label_text' || source === 'numFmt' ? 'label_keyword' : 'header_pattern';
}

export function fieldRecord(pair: Pair, position: number, context: InputContext, inputs: FieldInputs): FieldRecord {
  const { input, label } = pair;
  const { profile } = inputs;
  const name = normaliseLabel(label.text);
  const guess = semanticTypeOf(input.style.numFmt, label.text);
  const candidates = input.candidates ?? inputs.validations.get(input.master) ?? null;
  const detection = detectionOf(input, label, candidates, guess.source);
  let confidence = 0.5 + detectionBonus(detection);
  if (context.rowContext.length > 0) confidence += 0.05;
  if (context.columnContext.length > 0) confidence += 0.05;
  if (context.semanticPath !== '') confidence += 0.03;
  if (input.isMerged) confidence += 0.05;
  if (label.isMerged) confidence += 0.03;
  if (profile.structureType === 'form') confidence += 0.05;
  if (profile.businessType !== 'generic') confidence += 0.03;
  confidence = twoDecimals(Math.min(0.99, confidence));
  const fillMode = ['*', '必填', '必须'].some((w) => label.text.includes(w)) ? 'required' : noneWords.some((w) => name.includes(w)) ? 'none' : 'optional';
  const notes = [`detection:${detection}`, `source:${guess.source}`, `confidence:${confidence.toFixed(2)}`];
  if (context.semanticPath !== '') notes.push(`semantic_path:${context.semanticPath}`);
  if (context.itemKey !== '') notes.push(`item_key:${context.itemKey}`);
  return {
    id: `field_${String(position).padStart(3, '0')}`,
    sheet: inputs.sheet,
    range: input.range,
    master: input.master,
    label_range: label.range,
    label: name,
    semanticPath: context.semanticPath,
    itemKey: context.itemKey,
    rowContext: context.rowContext,
    columnContext: context.columnContext,
    semantic_type: guess.type,
    unit: guess.type === 'currency' ? '元' : guess.type === 'percentage' ? '%' : unitByLabel(name),
    format_hint: guess.hint,
    description: inputs.descriptions.get(name) ?? null,
    examples: examplesFor(guess.type),
    alias: aliasesFor(name),
    detectionKind: detection,
    source: detection,
    source_type: guess.source,
    direction: pair.direction,
    fillMode,
    required: fillMode === 'required',
    default: null,
    placeholder: null,
    candidates,
    confidence,
    groupId: `${profile.structureType}_block_${Math.floor((input.top - 1) / 5)}`,
    notes,
    is_merged: input.isMerged,
    style: input.style,
  };
}
