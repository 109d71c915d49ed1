// Per-file recognition plans of an extraction request, and the structure cache: a result the
// core already holds for the same file, fields and strategy is written without any model.
import { callCore } from '../core_calls';
import type { DataTableMeta } from '../rules/meta';
import { fieldKey } from '../rules/meta';
import { boundModel } from './coordinator';
import { effectiveProfile, type RecognitionMode, type StructuringMode } from './profile';
import { decideRoute, sourceFamily } from './route';
import { metaSignature, recognitionEngine, recognitionSignature, strategySignature, type BoundModel } from './signatures';

export interface RecognitionPlan {
  fileId: string;
  fileName: string;
  recognitionMode: RecognitionMode;
  structuringMode: StructuringMode;
  tool: 'fs_parse' | 'ocr_image' | 'vision_describe';
  reason: string;
  forced: boolean;
  allowVisionEscalation: boolean;
  cachedRecognition?: { status: 'hit'; contentHash: string };
  cacheUpgradeReason?: 'quality_insufficient';
}

const TOOL_OF: Record<RecognitionMode, RecognitionPlan['tool']> = { native_parse: 'fs_parse', layout_ocr: 'ocr_image', vision: 'vision_describe' };

export function recognitionPlans(
  files: ReadonlyArray<{ id: string; name: string; mimeType?: string | null }>,
  options: { useMultimodal?: boolean; extractionProfile?: Record<string, unknown> | null },
): RecognitionPlan[] {
  const profile = effectiveProfile(options.extractionProfile);
  return files.map((file) => {
    const requested = !options.extractionProfile && options.useMultimodal && sourceFamily(file.name, file.mimeType) === 'image' ? 'vision' : profile.recognitionMode;
    const route = decideRoute({ fileName: file.name, mimeType: file.mimeType ?? null, requestedMode: requested, allowVisionEscalation: profile.allowVisionEscalation });
    return {
      fileId: file.id,
      fileName: file.name,
      recognitionMode: route.mode,
      structuringMode: profile.structuringMode,
      tool: TOOL_OF[route.mode],
      reason: route.reason,
      forced: route.forced,
      allowVisionEscalation: route.forced ? false : profile.allowVisionEscalation,
    };
  });
}

// The computed plans, each replaced by a given plan of the same file whose name matches and whose
// tool belongs to its mode.
export function mergePlans(computed: readonly RecognitionPlan[], given: readonly RecognitionPlan[] | undefined): RecognitionPlan[] {
  return computed.map((plan) => {
    const other = given?.find((g) => g.fileId === plan.fileId);
    return other && other.fileName === plan.fileName && TOOL_OF[other.recognitionMode] === other.tool ? other : plan;
  });
}

export type CachedRow = Record<string, string>;

// Rows of a succeeded run with the same seven-field key, laid out over the table's fields; none on
// any miss or failure.
export async function structureCacheLookup(
  input: { workspaceId: string; sourceFileResourceId: string; dataTableResourceId: string; meta: DataTableMeta; plan: RecognitionPlan },
  modelOf: (scene: 'ocr' | 'vision') => BoundModel | undefined = boundModel,
): Promise<CachedRow[] | undefined> {
  try {
    const hash = await callCore('compute_file_hash', { workspaceId: input.workspaceId, resourceId: input.sourceFileResourceId }).catch(() => null);
    if (!hash) return undefined;
    const mappings = await callCore('list_data_table_field_mappings', { params: { dataTableResourceId: input.dataTableResourceId } }).catch(() => []);
    const profile = effectiveProfile(input.meta.extraction_profile);
    const mode = input.plan.recognitionMode;
    const run = await callCore('lookup_data_table_extraction_cache', {
      params: {
        sourceFileResourceId: input.sourceFileResourceId,
        dataTableResourceId: input.dataTableResourceId,
        fileHash: hash,
        metaSignature: metaSignature(input.meta.fields),
        recognitionSignature: recognitionSignature(mode, profile, recognitionEngine(mode, modelOf)),
        strategySignature: strategySignature({ recognitionMode: mode, structuringMode: input.plan.structuringMode, profile, mappings }),
        pipelineVersion: profile.pipelineVersion,
      },
    });
    if (run?.status !== 'succeeded' || !run.resultJson) return undefined;
    const result = JSON.parse(run.resultJson) as { extracted_fields?: Array<{ field_name: string; value: unknown; row_index?: number }> };
    const cells = result.extracted_fields ?? [];
    if (cells.length === 0) return undefined;
    const byRow = new Map<number, Map<string, string>>();
    for (const c of cells) {
      const row = byRow.get(c.row_index ?? 0) ?? new Map<string, string>();
      row.set(c.field_name, c.value === null || c.value === undefined ? '' : String(c.value));
      byRow.set(c.row_index ?? 0, row);
    }
    return [...byRow.entries()]
      .sort((a, b) => a[0] - b[0])
      .map(([, values]) => Object.fromEntries(input.meta.fields.map((f) => [fieldKey(f), values.get(f.semantic_path ?? '') ?? values.get(f.name) ?? ''])));
  } catch (error) {
    console.warn('[useAiExtract] checkStructureCache failed:', error);
    return undefined;
  }
}
