// Which recognition route suits a source file, and whether a recognition result is good enough
// or should be escalated to the next route.
import type { RecognitionMode } from './profile';

export type SourceFamily = 'pdf' | 'image' | 'native_document' | 'unknown';
export type TextLayerState = 'reliable' | 'unreliable' | 'missing' | 'unknown';

const IMAGE_EXT = new Set(['avif', 'bmp', 'gif', 'heic', 'heif', 'jpeg', 'jpg', 'png', 'tif', 'tiff', 'webp']);
const NATIVE_EXT = new Set(['csv', 'doc', 'docx', 'htm', 'html', 'json', 'md', 'ods', 'odp', 'odt', 'ppt', 'pptx', 'rtf', 'tsv', 'txt', 'xls', 'xlsb', 'xlsm', 'xlsx', 'xml']);

export function sourceFamily(fileName: string, mimeType?: string | null): SourceFamily {
  const dot = fileName.lastIndexOf('.');
  const ext = dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : '';
  const mime = (mimeType ?? '').toLowerCase();
  if (ext === 'pdf' || mime === 'application/pdf') return 'pdf';
  if (IMAGE_EXT.has(ext) || mime.startsWith('image/')) return 'image';
  if (NATIVE_EXT.has(ext) || mime.startsWith('text/') || ['officedocument', 'msword', 'ms-excel', 'ms-powerpoint'].some((w) => mime.includes(w))) {
    return 'native_document';
  }
  return 'unknown';
}

export interface RouteDecision {
  mode: RecognitionMode;
  family: SourceFamily;
  reason: string;
  forced: boolean;
  escalationMode?: RecognitionMode;
}

export interface RouteInput {
  fileName: string;
  mimeType?: string | null;
  requestedMode?: RecognitionMode | 'auto' | null;
  allowVisionEscalation: boolean;
  textLayer?: TextLayerState | null;
}

export function decideRoute(input: RouteInput): RouteDecision {
  const family = sourceFamily(input.fileName, input.mimeType);
  const vision = input.allowVisionEscalation ? { escalationMode: 'vision' as const } : {};
  if (input.requestedMode && input.requestedMode !== 'auto') return { mode: input.requestedMode, family, reason: 'explicit_strategy', forced: true };
  const layer = input.textLayer ?? 'unknown';
  switch (family) {
    case 'native_document':
      return { mode: 'native_parse', family, reason: 'native_document', forced: false, escalationMode: 'layout_ocr' };
    case 'pdf':
      if (layer === 'reliable') return { mode: 'native_parse', family, reason: 'reliable_text_layer', forced: false, escalationMode: 'layout_ocr' };
      if (layer === 'unknown') return { mode: 'native_parse', family, reason: 'pdf_text_layer_unknown', forced: false, escalationMode: 'layout_ocr' };
      return { mode: 'layout_ocr', family, reason: layer === 'unreliable' ? 'pdf_text_layer_unreliable' : 'pdf_text_layer_missing', forced: false, ...vision };
    case 'image':
      return { mode: 'layout_ocr', family, reason: 'image_requires_ocr', forced: false, ...vision };
    default:
      if (layer === 'reliable') return { mode: 'native_parse', family, reason: 'unknown_with_text_layer', forced: false, escalationMode: 'layout_ocr' };
      return { mode: 'layout_ocr', family, reason: 'unknown_binary', forced: false, ...vision };
  }
}

export const QUALITY_THRESHOLDS = {
  minTextCoverage: 0.6,
  maxGarbleRate: 0.08,
  minTableStructure: 0.65,
  minEngineConfidence: 0.75,
  minOrientationConfidence: 0.7,
} as const;

export interface QualityInput {
  mode: RecognitionMode;
  text: string;
  totalCharacters?: number;
  truncated?: boolean;
  expectsTable?: boolean;
  engineConfidence?: number;
  orientationConfidence?: number;
  allowVisionEscalation?: boolean;
  requiresVisualEvidence?: boolean;
}

export interface QualityMetrics {
  textCoverage: number;
  garbleRate: number;
  tableStructureCompleteness?: number;
  engineConfidence: number;
  orientationConfidence: number;
}

export interface QualityReport {
  mode: RecognitionMode;
  metrics: QualityMetrics;
  score: number;
  acceptable: boolean;
  issues: string[];
  recommended_upgrade?: RecognitionMode;
  reason: string;
  user_message: string;
}

const clamp = (n: number): number => (Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0);

function nonBlankCount(text: string): number {
  let n = 0;
  for (const ch of text) if (!/\s/u.test(ch)) n += 1;
  return n;
}

function textCoverage(text: string, total: number | undefined, truncated: boolean | undefined): number {
  if (total !== undefined && total > 0) {
    const length = text.length;
    return clamp(length / (truncated ? total : Math.max(length, total)));
  }
  const count = nonBlankCount(text);
  if (count >= 100) return 1;
  if (count >= 20) return 0.65;
  return (count / 20) * 0.6;
}

function garbleRate(text: string): number {
  if (text.length === 0) return 1;
  let bad = 0;
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (code === 0xfffd || (/\p{Cc}/u.test(ch) && ch !== '\n' && ch !== '\r' && ch !== '\t')) bad += 1;
  }
  return bad / [...text].length;
}

function tableStructure(text: string): number {
  const lines = text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
  const piped = lines.filter((l) => l.includes('|')).length;
  const labelled = lines.filter((l) => /[:：=]\s*\S/.test(l)).length;
  if (piped >= 3) return 0.95;
  if (piped >= 1 || labelled >= 2) return 0.8;
  if (nonBlankCount(text) >= 100) return 0.65;
  return 0.35;
}

const REASON_TEXT: Record<string, string> = {
  quality_acceptable: '当前识别质量达标',
  native_quality_insufficient: '原生解析质量不足',
  ocr_quality_insufficient: 'OCR 质量不足',
  visual_evidence_required: '目标字段需要版面或视觉证据',
  vision_escalation_disabled: '质量不足，但当前策略禁止升级视觉模型',
  vision_is_terminal: '已到视觉识别终点',
};

function escalation(input: QualityInput, acceptable: boolean): { reason: string; upgrade?: RecognitionMode } {
  const allowVision = input.allowVisionEscalation ?? true;
  if (input.mode === 'vision') return { reason: 'vision_is_terminal' };
  if (input.requiresVisualEvidence) return allowVision ? { reason: 'visual_evidence_required', upgrade: 'vision' } : { reason: 'vision_escalation_disabled' };
  if (!acceptable && input.mode === 'layout_ocr') return allowVision ? { reason: 'ocr_quality_insufficient', upgrade: 'vision' } : { reason: 'vision_escalation_disabled' };
  if (!acceptable && input.mode === 'native_parse') return { reason: 'native_quality_insufficient', upgrade: 'layout_ocr' };
  return { reason: 'quality_acceptable' };
}

// Judges one recognition result against the thresholds and says where to escalate.
export function qualityReport(input: QualityInput): QualityReport {
  const text = input.text ?? '';
  const metrics: QualityMetrics = {
    textCoverage: clamp(textCoverage(text, input.totalCharacters, input.truncated)),
    garbleRate: clamp(garbleRate(text)),
    engineConfidence: clamp(input.engineConfidence ?? (text.trim() !== '' ? 0.9 : 0)),
    orientationConfidence: clamp(input.orientationConfidence ?? 0.85),
  };
  if (input.expectsTable) metrics.tableStructureCompleteness = clamp(tableStructure(text));
  const T = QUALITY_THRESHOLDS;
  const scored: Array<[number, boolean, string]> = [
    [metrics.textCoverage, metrics.textCoverage >= T.minTextCoverage, 'text_coverage_low'],
    [1 - metrics.garbleRate, metrics.garbleRate <= T.maxGarbleRate, 'garble_rate_high'],
  ];
  if (metrics.tableStructureCompleteness !== undefined) {
    scored.push([metrics.tableStructureCompleteness, metrics.tableStructureCompleteness >= T.minTableStructure, 'table_structure_incomplete']);
  }
  scored.push([metrics.engineConfidence, metrics.engineConfidence >= T.minEngineConfidence, 'engine_confidence_low']);
  scored.push([metrics.orientationConfidence, metrics.orientationConfidence >= T.minOrientationConfidence, 'orientation_uncertain']);
  const issues = scored.filter(([, ok]) => !ok).map(([, , issue]) => issue);
  const score = scored.reduce((s, [v]) => s + v, 0) / scored.length;
  const acceptable = issues.length === 0;
  const { reason, upgrade } = escalation(input, acceptable);
  const tail = upgrade ? `，建议升级为${upgrade === 'vision' ? '视觉识别' : '版面 OCR'}。` : '，无需继续升级识别。';
  return {
    mode: input.mode,
    metrics,
    score,
    acceptable,
    issues,
    ...(upgrade ? { recommended_upgrade: upgrade } : {}),
    reason,
    user_message: REASON_TEXT[reason] + tail,
  };
}
