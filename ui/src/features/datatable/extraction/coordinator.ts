// Claims an extraction run for one (file, table, strategy): the core answers an existing running
// or succeeded run of the same key instead of a new one, which keeps two writers apart.
import { getModelForScenario } from '../../ai-settings/settings';
import { callCore } from '../core_calls';
import type { DataTableMeta, FieldMapping } from '../rules/meta';
import type { OperationMode, OperationModeGrants } from './grants';
import { effectiveProfile, type RecognitionMode, type StructuringMode } from './profile';
import { decideRoute } from './route';
import { metaSignature, recognitionEngine, recognitionSignature, strategySignature, type BoundModel } from './signatures';

export interface ExtractionRun {
  id: string;
  attemptId: string;
  status: string;
}

export interface RunClaim {
  run: ExtractionRun;
  acquired: boolean;
}

export interface CoordinatorInput {
  workspaceId: string;
  sourceFileResourceId: string;
  sourceFilePath?: string;
  dataTableResourceId: string;
  knownFileHash?: string | null;
  meta: DataTableMeta;
  mappings: readonly FieldMapping[];
  recognitionMode?: RecognitionMode | 'auto' | null;
  structuringMode?: StructuringMode | null;
  operationMode?: OperationMode | null;
  manualAttemptRevision?: string | null;
}

export interface CoordinatorResult {
  currentFileHash?: string;
  claim?: RunClaim;
  // Why no claim was made, for callers that must report it.
  failure?: string;
}

export const GRANT_LOST = '重复文件覆盖授权已失效，请重新在决策框中选择处理方式';

export function boundModel(scene: 'ocr' | 'vision'): BoundModel | undefined {
  const m = getModelForScenario(scene);
  return m ? { vendorId: m.vendor.id, vendorType: m.vendor.vendorType, modelId: m.model.id } : undefined;
}

export interface RunKey {
  sourceFileResourceId: string;
  dataTableResourceId: string;
  fileHash: string;
  metaSignature: string;
  recognitionSignature: string;
  strategySignature: string;
  pipelineVersion: string;
}

// The run's seven-field key. Throws the grant text when an operation mode has no matching grant
// (the grant is consumed either way).
export function runKey(input: CoordinatorInput, fileHash: string, grants: OperationModeGrants, modelOf = boundModel): RunKey {
  const profile = effectiveProfile(input.meta.extraction_profile);
  const structuringMode = input.structuringMode || profile.structuringMode || 'rules_then_llm';
  const route = decideRoute({
    fileName: input.sourceFilePath || input.sourceFileResourceId,
    requestedMode: input.recognitionMode || profile.recognitionMode || 'auto',
    allowVisionEscalation: profile.allowVisionEscalation,
  });
  let operationSuffix = '';
  if (input.operationMode) {
    const grant = grants.take(input.dataTableResourceId, input.sourceFileResourceId);
    if (!grant || grant.mode !== input.operationMode) throw new Error(GRANT_LOST);
    operationSuffix = `:operation:${input.operationMode}:${grant.createdAt}`;
  }
  return {
    sourceFileResourceId: input.sourceFileResourceId,
    dataTableResourceId: input.dataTableResourceId,
    fileHash,
    metaSignature: metaSignature(input.meta.fields),
    recognitionSignature: recognitionSignature(route.mode, profile, recognitionEngine(route.mode, modelOf)),
    strategySignature: strategySignature({
      recognitionMode: route.mode,
      structuringMode,
      profile,
      mappings: input.mappings,
      operationSuffix,
      ...(input.manualAttemptRevision ? { manualRevision: input.manualAttemptRevision } : {}),
    }),
    pipelineVersion: profile.pipelineVersion,
  };
}

async function fileHashOf(workspaceId: string, resourceId: string): Promise<string | undefined> {
  try {
    const hash = await callCore('compute_file_hash', { workspaceId, resourceId });
    return typeof hash === 'string' && hash !== '' ? hash : undefined;
  } catch {
    return undefined;
  }
}

export async function claimExtractionRun(input: CoordinatorInput, grants: OperationModeGrants, modelOf = boundModel): Promise<CoordinatorResult> {
  const hash = input.knownFileHash || (await fileHashOf(input.workspaceId, input.sourceFileResourceId));
  if (!hash) return { failure: '无法计算源文件哈希' };
  const key = runKey(input, hash, grants, modelOf);
  try {
    const claim = await callCore('create_data_table_extraction_run', { params: { workspaceId: input.workspaceId, ...key } });
    return { currentFileHash: hash, claim };
  } catch (error) {
    console.warn('[runCoordinator] create extraction run failed, fallback:', error);
    return { currentFileHash: hash, failure: error instanceof Error ? error.message : String(error) };
  }
}
