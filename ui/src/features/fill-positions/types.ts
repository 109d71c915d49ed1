// The shapes of fill-position recognition: the document model read from the office tool, the
// elements, regions, labels and blanks the recognition works on, its result, the per-file
// corrections and the installation's self-tuning patch.

export type DocType = 'excel' | 'word';

export interface SheetCell {
  row: number; // from 1
  col: number; // from 1 (A = 1)
  addr: string;
  value: string;
  isMergeOrigin: false;
}

export interface Sheet {
  name: string;
  cells: SheetCell[];
  maxRow: number;
  maxCol: number;
  mergedRanges: string[];
}

export interface Run {
  text: string;
  bold?: boolean;
  underline?: boolean;
  color?: string;
  isUnderlineBlank?: boolean;
}

export interface Paragraph {
  index: number;
  runs: Run[];
  text: string;
  styleName?: string;
  isHeading?: boolean;
  headingLevel?: number;
}

export interface CellStyle {
  backgroundColor?: string;
  bold?: boolean;
  fontColor?: string;
  underline?: boolean;
  horizontalAlign?: string;
}

export interface TableCell {
  row: number; // from 0
  col: number; // from 0
  text: string;
  paragraphs?: Paragraph[];
  style?: CellStyle;
  isMergeOrigin?: boolean;
  // The cell's element path in the document ("/body/tbl[1]/tr[2]/tc[3]"), when the tool gave it.
  path?: string;
}

export interface Table {
  index: number;
  rowCount: number;
  colCount: number;
  cells: TableCell[];
}

export type SdtType = 'text' | 'rich_text' | 'checkbox' | 'dropdown' | 'date' | 'picture' | 'group';

export interface Sdt {
  tag?: string;
  alias?: string;
  type: SdtType;
  value?: string;
  required?: boolean;
  maxLength?: number;
  paragraphIndex?: number;
  tableIndex?: number;
  row?: number;
  col?: number;
}

export interface ExcelDocumentModel {
  docType: 'excel';
  filePath: string;
  sheets: Sheet[];
}

export interface WordDocumentModel {
  docType: 'word';
  filePath: string;
  contentHash?: string;
  paragraphs: Paragraph[];
  tables: Table[];
  sdts: Sdt[];
}

export type DocumentModel = ExcelDocumentModel | WordDocumentModel;

export interface Coords {
  tableIndex?: number;
  row?: number;
  col?: number;
  addr?: string;
}

export type ElementType = 'heading' | 'paragraph' | 'table' | 'sdt';

export interface Element {
  type: ElementType;
  index: number;
  text: string;
  coords?: Coords;
  style?: CellStyle;
  paragraph?: Paragraph;
  sdt?: Sdt;
}

export type RegionType = 'sheet' | 'table' | 'heading_section' | 'paragraph_group';
export type TableType = 'form' | 'subtable' | 'matrix';

export interface Region {
  id: string;
  type: RegionType;
  elementIndices: number[];
  text: string;
  tableType: TableType;
  startRow?: number;
  endRow?: number;
  startCol?: number;
  endCol?: number;
  sheetName?: string;
  tableIndex?: number;
}

export type KeywordMatch = 'strong' | 'weak' | 'none';

export interface LabelVisual {
  bold?: boolean;
  backgroundColor?: string;
  align?: string;
}

export interface Label {
  elementIndex: number;
  text: string;
  coords?: Coords;
  regionId: string;
  keywordMatch?: KeywordMatch;
  endsWithColon?: boolean;
  visual?: LabelVisual;
  isSectionTitle?: boolean;
  isSdt?: true;
}

export type BlankType = 'empty' | 'placeholder' | 'default_value' | 'underline_blank' | 'sdt';

export interface BlankVisual {
  backgroundColor?: string;
  borderStyle?: string;
}

export interface Blank {
  elementIndex: number;
  type: BlankType;
  value: string;
  coords?: Coords;
  regionId: string;
  semantic?: 'true_empty';
  visual?: BlankVisual;
  sdt?: Sdt;
}

export interface Relation {
  leftLabel?: Label;
  upLabel?: Label;
  cornerLabel?: Label;
  contextChain: Label[];
  sectionTitle?: Label;
  bidirectional: boolean;
  triangular: boolean;
}

export type FieldType = 'text' | 'number' | 'date' | 'choice' | 'signature';
export const FIELD_TYPES: readonly FieldType[] = ['text', 'number', 'date', 'choice', 'signature'];

export type ConfidenceLevel = 'high' | 'medium' | 'low';
export type PositionSource = 'sdt' | 'spatial' | 'keyword';

export interface FillPosition {
  key: string;
  semanticPath: string;
  addr?: string;
  row?: number;
  col?: number;
  confidence: number;
  confidenceLevel: ConfidenceLevel;
  fieldType: FieldType;
  expectedFormat?: string;
  required: boolean;
  rowContext?: string;
  columnContext?: string;
  isFillable: true;
  regionId: string;
  source: PositionSource;
  tableType?: TableType;
  tableIndex?: number;
  labelIndex?: number;
  blankIndex?: number;
}

export type CorrectionType = 'update_key' | 'remove_mapping' | 'add_mapping' | 'change_type' | 'update_semantic';

export interface CorrectionRecord {
  id: string;
  /** One of CorrectionType; any other text is kept as given and changes nothing on replay. */
  type: CorrectionType | (string & {});
  filePath: string;
  coords: Coords;
  timestamp: string;
  originalKey?: string;
  newKey?: string;
  newFieldType?: string;
  reason?: string;
  sheetName?: string;
  source?: string;
}

export interface EvolutionPatch {
  version: number;
  totalCorrections: number;
  lastUpdated: string;
  thresholdOverrides: Record<string, number>;
  strategyPriorities: Record<string, number>;
  semanticReplacements: Record<string, string>;
  detectionKindWeights: Record<string, number>;
  positionOffsets: Record<string, unknown>;
  visualRuleOverrides: Record<string, number>;
  fieldTypeOverrides: Record<string, string>;
}

export interface TuningSuggestion {
  reason: string;
  addKeywords?: string[];
  removeKeywords?: string[];
  adjustWeights?: Record<string, number>;
  adjustVisualRules?: Record<string, number>;
  adjustFieldTypes?: Record<string, FieldType>;
}

export interface RecognizeOptions {
  patch?: EvolutionPatch;
}
