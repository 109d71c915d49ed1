// Extracting field values from a filled document by an extraction template: each template field
// takes the value of the recognised fill position that names it best.

import { readDocumentModel, recognizeFillPositions } from './recognize';
import type { ConfidenceLevel, DocumentModel, FieldType, FillPosition } from './types';

export interface SchemaField {
  name: string;
  type: FieldType;
  required?: boolean;
  format?: string;
  unit?: string;
  enumValues?: string[];
  description?: string;
}

export type FieldSource = 'algorithmic' | 'llm' | 'missing';

export interface ExtractedField {
  fieldName: string;
  value: string | null;
  confidence: number;
  confidenceLevel: ConfidenceLevel;
  source: FieldSource;
  modelId?: string;
}

export interface ExtractionResult {
  filePath: string;
  fields: ExtractedField[];
  overallConfidence: number;
  algorithmicHits: number;
  llmHits: number;
  missingCount: number;
}

const isMap = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const textOf = (v: unknown) => (typeof v === 'string' ? v : undefined);
const TYPED: readonly string[] = ['number', 'date', 'choice', 'signature'];

/** The fields of a template's schema JSON, in its order; a schema that is no JSON object gives none. */
export function schemaFields(schemaJson: string): SchemaField[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(schemaJson);
  } catch {
    return [];
  }
  if (!isMap(parsed)) return [];
  return Object.entries(parsed).map(([name, raw]) => {
    const d = isMap(raw) ? raw : {};
    const field: SchemaField = { name, type: TYPED.includes(d.type as string) ? (d.type as FieldType) : 'text' };
    if (typeof d.required === 'boolean') field.required = d.required;
    if (textOf(d.format) !== undefined) field.format = d.format as string;
    if (textOf(d.unit) !== undefined) field.unit = d.unit as string;
    if (Array.isArray(d.enumValues)) field.enumValues = d.enumValues.filter((x): x is string => typeof x === 'string');
    if (textOf(d.description) !== undefined) field.description = d.description as string;
    return field;
  });
}

export function confidenceLevel(confidence: number): ConfidenceLevel {
  return confidence >= 0.8 ? 'high' : confidence >= 0.55 ? 'medium' : 'low';
}

// The most confident of the positions; the first in recognition order on a tie.
function mostConfident(positions: readonly FillPosition[]): FillPosition | undefined {
  let best: FillPosition | undefined;
  for (const p of positions) if (!best || p.confidence > best.confidence) best = p;
  return best;
}

/** The position a template field takes its value from: exact key, then key overlap, then path, then type and name start. */
export function matchPosition(field: SchemaField, positions: readonly FillPosition[]): FillPosition | undefined {
  const name = field.name;
  const exact = positions.find((p) => p.key === name);
  if (exact) return exact;
  const byKey = mostConfident(positions.filter((p) => p.key.includes(name) || name.includes(p.key)));
  if (byKey) return byKey;
  const byPath = mostConfident(positions.filter((p) => p.semanticPath.includes(name)));
  if (byPath) return byPath;
  const start = [...name].slice(0, 2).join('').toLowerCase();
  return mostConfident(positions.filter((p) => p.fieldType === field.type && p.key.toLowerCase().includes(start)));
}

/** The text at the position in the document, or undefined when the position names no cell or paragraph there. */
export function positionValue(doc: DocumentModel, p: FillPosition): string | undefined {
  if (doc.docType === 'excel') {
    if (p.tableIndex === undefined) return undefined;
    return doc.sheets[p.tableIndex]?.cells.find((c) => c.row === p.row && c.col === p.col)?.value;
  }
  if (p.tableIndex !== undefined) return doc.tables[p.tableIndex]?.cells.find((c) => c.row === p.row && c.col === p.col)?.text;
  if (p.addr === undefined || !/^\d+$/.test(p.addr.trim())) return undefined;
  const index = Number(p.addr.trim());
  return doc.paragraphs.find((para) => para.index === index)?.text;
}

const mean = (fields: readonly ExtractedField[]) => (fields.length === 0 ? 0 : fields.reduce((s, f) => s + f.confidence, 0) / fields.length);

/** Recounts the hits and the mean confidence of a result from its fields. */
export function withTotals(filePath: string, fields: ExtractedField[]): ExtractionResult {
  const algorithmicHits = fields.filter((f) => f.source === 'algorithmic' && f.value !== null && f.value !== '').length;
  const llmHits = fields.filter((f) => f.source === 'llm').length;
  return { filePath, fields, overallConfidence: mean(fields), algorithmicHits, llmHits, missingCount: fields.length - algorithmicHits - llmHits };
}

export interface ExtractDeps {
  recognize?: (filePath: string) => Promise<FillPosition[]>;
  readModel?: (filePath: string) => Promise<DocumentModel>;
}

/** The template's fields read from the document; rejects with the recognition's or the reader's failure. */
export async function extractByTemplate(filePath: string, schema: readonly SchemaField[], deps: ExtractDeps = {}): Promise<ExtractionResult> {
  const [positions, doc] = await Promise.all([(deps.recognize ?? recognizeFillPositions)(filePath), (deps.readModel ?? readDocumentModel)(filePath)]);
  const fields = schema.map((field): ExtractedField => {
    const p = matchPosition(field, positions);
    if (!p) return { fieldName: field.name, value: null, confidence: 0, confidenceLevel: 'low', source: 'missing' };
    return { fieldName: field.name, value: positionValue(doc, p) ?? '', confidence: p.confidence, confidenceLevel: p.confidenceLevel, source: 'algorithmic' };
  });
  return withTotals(filePath, fields);
}
