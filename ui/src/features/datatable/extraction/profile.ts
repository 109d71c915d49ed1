// A data table's extraction settings, with the defaults every missing value takes.
export type RecognitionMode = 'native_parse' | 'layout_ocr' | 'vision';
export type StructuringMode = 'rules_only' | 'rules_then_llm' | 'llm_full';

export interface ExtractionProfile {
  recognitionMode: RecognitionMode | 'auto';
  structuringMode: StructuringMode;
  allowVisionEscalation: boolean;
  preprocessingVersion: string;
  pipelineVersion: string;
  autoApply?: Record<string, unknown> | null;
}

export const PROFILE_DEFAULTS: Readonly<ExtractionProfile> = {
  recognitionMode: 'auto',
  structuringMode: 'rules_then_llm',
  allowVisionEscalation: true,
  preprocessingVersion: '1',
  pipelineVersion: 'v0.33.0',
};

// The defaults overlaid with the table's stored profile; values of the wrong kind are ignored.
export function effectiveProfile(stored: Record<string, unknown> | null | undefined): ExtractionProfile {
  const out: ExtractionProfile = { ...PROFILE_DEFAULTS };
  if (!stored || typeof stored !== 'object') return out;
  const text = (k: string): string | undefined => (typeof stored[k] === 'string' && stored[k] !== '' ? (stored[k] as string) : undefined);
  const rec = text('recognitionMode');
  if (rec === 'auto' || rec === 'native_parse' || rec === 'layout_ocr' || rec === 'vision') out.recognitionMode = rec;
  const str = text('structuringMode');
  if (str === 'rules_only' || str === 'rules_then_llm' || str === 'llm_full') out.structuringMode = str;
  if (typeof stored.allowVisionEscalation === 'boolean') out.allowVisionEscalation = stored.allowVisionEscalation;
  out.preprocessingVersion = text('preprocessingVersion') ?? out.preprocessingVersion;
  out.pipelineVersion = text('pipelineVersion') ?? out.pipelineVersion;
  if (stored.autoApply && typeof stored.autoApply === 'object') out.autoApply = stored.autoApply as Record<string, unknown>;
  return out;
}
