// What the chat panel reads of a file before it hands an extraction or create-from-file request to
// the model: the file's hash, whether a table OCR text of that hash is stored, a sample of its
// sheets or text and what its layout holds. Only local data is read and no model is called, so the
// model starts from the file's content and decides itself what else it reads.
import { errorText, invokeCommand, readFileBytes } from '../../../lib/ipc';
import { qualityReport, type QualityReport } from './route';

export interface PrefetchFile {
  workspaceId: string;
  resourceId: string;
  fileName: string;
  // Set for files to be recognised again: no stored OCR text and no kept package is used.
  refresh?: boolean;
}

export const PREFETCH_TRUNCATED = '[预取样本已截断]';
export const SHEET_SAMPLE_CHARS = 4000;
export const DOCUMENT_SAMPLE_CHARS = 12_000;
export const SECTION_SAMPLE_CHARS = 1500;
const DOCUMENT_SECTIONS = 6;
const SHEETS_SAMPLED = 3;
const LAYOUT_MAX_BYTES = 20 * 1024 * 1024;
const LAYOUT_MAX_CELLS = 10_000;
const OCR_CACHE_KIND = 'ocr-data-table-markdown';
const SPREADSHEET = new Set(['xlsx', 'xls', 'xlsm', 'xlsb', 'ods', 'csv']);
const IMAGE = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'tiff', 'tif']);
const TEXTUAL = new Set(['txt', 'md', 'markdown', 'csv', 'tsv', 'html', 'htm', 'json', 'xml', 'doc', 'docx', 'odt', 'ppt', 'pptx', 'odp', 'pdf']);
const HEADER_REASON = '本地范围解析已提供首段样本；由于该轻量接口不保留逐行边界，需按需用原有读取工具确认表头。';
export const PREFETCH_FAILED_LOG = '[AiChatPanel] recognition prefetch failed; continuing without it';
const INSTRUCTION =
  '以下是客户端在本轮开始前通过本地只读代码生成的文件样本与缓存元数据。预取不会调用 OCR、视觉或任何模型；ocrCache 仅代表可按哈希复用的本地 OCR 正文，须通过 fs_read_recognition 按需读取。recommendedUpgrade 只是需要模型能力时的建议，不限制工具权限或 Agent 判断。内容哈希未变化且样本/缓存足够时可优先复用；样本被截断、质量不达标、任务需要未提供的行或版式信息、发现冲突、或用户要求重识别时，请自行调用现有 fs_parse / fs_xlsx_get / OCR / vision 工具补充验证。';

export type OcrCache =
  | { status: 'bypass' | 'unavailable' | 'miss'; summaryKind: string }
  | { status: 'hit'; summaryKind: string; contentHash: string; createdAt: string; charCount: number; quality: QualityReport; reuseAdvice: string };

export interface SheetSample {
  sheetName: string;
  usedRange: { totalRows: number | null; totalCols: number | null; rangeApplied: string | null };
  sample: string;
  headerCandidates: Array<{ row: number; confidence: number; reason: string }>;
  truncated: boolean;
}

type Signal = number | 'unavailable';
export interface LayoutSignals {
  mergedRanges: Signal;
  hiddenRows: Signal;
  hiddenColumns: Signal;
  formulas: Signal;
  formatting: 'unavailable';
  scanTruncated: boolean;
}

export interface RecommendedUpgrade {
  kind: 'vision' | 'ocr';
  costClass: 'model_required';
  reason: string;
}

export interface PrefetchPackage {
  version: 2;
  resourceId: string;
  fileName: string;
  extension: string;
  mime: string;
  sourceKind: 'spreadsheet' | 'document';
  contentHash: string | null;
  createdAt: string;
  cacheStatus: 'hit' | 'miss' | 'bypass';
  truncated: boolean;
  quality: QualityReport;
  costClass: { prefetch: 'local'; ocr: 'cached' | 'model_required' | 'not_needed' };
  ocrCache: OcrCache;
  recommendedUpgrade: RecommendedUpgrade | null;
  spreadsheet?: { sheetNames: string[]; samples: SheetSample[]; layoutSignals: LayoutSignals };
  document?: {
    kind: string;
    mime: string;
    title: string | null;
    sample: string;
    sections: Array<{ level?: number; title?: string | null; text: string }>;
    metadata: Record<string, string>;
    recommendsOcrOrVision: boolean;
  };
  timings: { hashMs: number; parseMs: number; ocrCacheMs: number; totalMs: number };
}

export interface PrefetchResult {
  packages: PrefetchPackage[];
  context: string;
}

interface ParsedDoc {
  mime?: string;
  kind?: string;
  title?: string | null;
  plain_text?: string;
  sections?: Array<{ level?: number; title?: string | null; text?: string }>;
  metadata?: Record<string, string>;
}

// The core as the prefetch reads it; tests put a fake bridge behind it.
const core = invokeCommand as unknown as (command: string, args: Record<string, unknown>) => Promise<unknown>;

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 && dot < name.length - 1 ? name.slice(dot + 1).toLowerCase() : '';
}

// Cuts a sample to `max` characters and marks the cut; a sample cut before stays as it is.
export function cutSample(text: string, max: number): { text: string; cut: boolean } {
  if (text.length <= max) return { text, cut: false };
  const marked = `\n${PREFETCH_TRUNCATED}`;
  if (text.endsWith(marked) && text.length - marked.length <= max) return { text, cut: true };
  const code = text.charCodeAt(max - 1);
  const end = code >= 0xd800 && code <= 0xdbff ? max - 1 : max;
  return { text: `${text.slice(0, end)}${marked}`, cut: true };
}

const isBlank = (s: string) => s.trim() === '';
const metaNumber = (m: Record<string, string> | undefined, key: string): number | null => {
  const v = m?.[key];
  return v !== undefined && v !== '' && Number.isFinite(Number(v)) ? Number(v) : null;
};

// Packages of hashed files, for the life of the page, by workspace and hash.
const kept = new Map<string, PrefetchPackage>();
const inFlight = new Map<string, Promise<PrefetchPackage>>();
export const prefetchCounters = { requests: 0, memoryCacheHits: 0, ocrCacheHits: 0, upgradeRecommendations: 0, totalMs: 0 };

// Forgets the kept packages and the counters (for tests).
export function resetPrefetch(): void {
  kept.clear();
  inFlight.clear();
  Object.assign(prefetchCounters, { requests: 0, memoryCacheHits: 0, ocrCacheHits: 0, upgradeRecommendations: 0, totalMs: 0 });
}

async function contentHash(file: PrefetchFile): Promise<string | null> {
  try {
    const hash = (await core('compute_file_hash', { workspaceId: file.workspaceId, resourceId: file.resourceId })) as string | null;
    return typeof hash === 'string' && hash !== '' ? hash : null;
  } catch {
    return null;
  }
}

async function ocrCacheOf(file: PrefetchFile, hash: Promise<string | null>): Promise<OcrCache> {
  const base = { summaryKind: OCR_CACHE_KIND };
  if (file.refresh) return { status: 'bypass', ...base };
  const summary = core('get_file_summary', { resourceId: file.resourceId, summaryKind: OCR_CACHE_KIND }).then(
    (s) => ({ ok: true as const, s: s as { summaryText?: string; contentHash?: string | null; createdAt?: string } | null }),
    () => ({ ok: false as const }),
  );
  const [h, read] = await Promise.all([hash, summary]);
  if (!h || !read.ok) return { status: 'unavailable', ...base };
  const text = read.s?.summaryText ?? '';
  if (!text || read.s?.contentHash !== h) return { status: 'miss', ...base };
  return {
    status: 'hit',
    ...base,
    contentHash: h,
    createdAt: read.s?.createdAt ?? '',
    charCount: text.length,
    quality: qualityReport({ mode: 'layout_ocr', text, expectsTable: true, allowVisionEscalation: true }),
    reuseAdvice: `Use fs_read_recognition with recognition_context="data_table" and expected_content_hash="${h}" to read the cached table OCR text instead of running OCR again.`,
  };
}

function sheetSample(sheetName: string, doc: ParsedDoc): SheetSample {
  const raw = doc.sections?.[0]?.text || doc.plain_text || '';
  const { text, cut } = cutSample(raw, SHEET_SAMPLE_CHARS);
  const totalRows = metaNumber(doc.metadata, 'total_rows');
  const returned = metaNumber(doc.metadata, 'rows_returned');
  const hasRows = (totalRows ?? returned ?? 0) > 0;
  return {
    sheetName,
    usedRange: { totalRows, totalCols: metaNumber(doc.metadata, 'total_cols'), rangeApplied: doc.metadata?.range_applied ?? null },
    sample: text,
    headerCandidates: [{ row: 0, confidence: hasRows && !isBlank(text) ? 0.35 : 0, reason: HEADER_REASON }],
    truncated: cut || (totalRows !== null && returned !== null && returned < totalRows),
  };
}

const UNAVAILABLE: LayoutSignals = { mergedRanges: 'unavailable', hiddenRows: 'unavailable', hiddenColumns: 'unavailable', formulas: 'unavailable', formatting: 'unavailable', scanTruncated: false };

// Merged ranges, hidden rows and columns and formulas of the sampled sheets, from the file's bytes.
async function layoutSignals(file: PrefetchFile, sheetNames: readonly string[]): Promise<LayoutSignals> {
  try {
    const node = (await core('get_resource_node', { workspaceId: file.workspaceId, resourceId: file.resourceId })) as { size?: string | number } | null;
    if (Number(node?.size ?? 0) > LAYOUT_MAX_BYTES) return UNAVAILABLE;
    const path = (await core('get_resource_blob_path', { workspaceId: file.workspaceId, resourceId: file.resourceId })) as string;
    const bytes = await readFileBytes(path);
    if (bytes.length > LAYOUT_MAX_BYTES) return UNAVAILABLE;
    const { readXlsxWorkbook } = await import('../../workbook-scan/xlsxSource');
    const workbook = await readXlsxWorkbook(bytes);
    let merged = 0;
    let hiddenRows = 0;
    let hiddenColumns = 0;
    let formulas = 0;
    let cells = 0;
    let scanTruncated = false;
    for (const name of sheetNames) {
      const ws = workbook.getWorksheet(name);
      if (!ws) continue;
      merged += ((ws.model as { merges?: string[] }).merges ?? []).length;
      for (let c = 1; c <= ws.columnCount; c += 1) if (ws.getColumn(c).hidden) hiddenColumns += 1;
      for (let r = 1; r <= ws.rowCount && !scanTruncated; r += 1) {
        const row = ws.findRow(r);
        if (!row) continue;
        if (row.hidden) hiddenRows += 1;
        row.eachCell({ includeEmpty: false }, (cell) => {
          if (scanTruncated) return;
          if (cells >= LAYOUT_MAX_CELLS) {
            scanTruncated = true;
            return;
          }
          cells += 1;
          if (cell.formula || (cell.value && typeof cell.value === 'object' && ('formula' in cell.value || 'sharedFormula' in cell.value))) formulas += 1;
        });
      }
      if (scanTruncated) break;
    }
    return { mergedRanges: merged, hiddenRows, hiddenColumns, formulas, formatting: 'unavailable', scanTruncated };
  } catch {
    return UNAVAILABLE;
  }
}

const range = (file: PrefetchFile, sheet: string | null) =>
  core('doc_parse_resource_range', { workspaceId: file.workspaceId, resourceId: file.resourceId, sheet, startRow: 0, rowLimit: 40, startCol: 0, colLimit: 24 }) as Promise<ParsedDoc>;

async function spreadsheetPart(file: PrefetchFile, ext: string) {
  const first = await range(file, null);
  const listed = (first.metadata?.sheet_names ?? '').split(',').map((s) => s.trim()).filter((s) => s !== '');
  const sheetNames = listed.length > 0 ? listed : [first.sections?.[0]?.title || 'CSV'];
  const samples = [sheetSample(sheetNames[0], first)];
  if (ext !== 'csv') {
    for (const name of sheetNames.slice(1, SHEETS_SAMPLED)) {
      try {
        samples.push(sheetSample(name, await range(file, name)));
      } catch {
        // A sheet that cannot be read is left out of the samples.
      }
    }
  }
  const layout = await layoutSignals(file, samples.map((s) => s.sheetName));
  const truncated = samples.some((s) => s.truncated) || sheetNames.length > samples.length;
  const quality = qualityReport({ mode: 'native_parse', text: samples.map((s) => s.sample).join('\n'), expectsTable: true, allowVisionEscalation: true });
  return { mime: first.mime ?? '', truncated, quality, spreadsheet: { sheetNames, samples, layoutSignals: layout } };
}

async function documentPart(file: PrefetchFile) {
  const doc = (await core('doc_parse_resource', { workspaceId: file.workspaceId, resourceId: file.resourceId })) as ParsedDoc;
  const all = doc.sections ?? [];
  const raw = doc.plain_text || all.map((s) => s.text ?? '').join('\n\n');
  const { text, cut } = cutSample(raw, DOCUMENT_SAMPLE_CHARS);
  const sections = all.slice(0, DOCUMENT_SECTIONS).map((s) => ({ ...s, text: cutSample(s.text ?? '', SECTION_SAMPLE_CHARS).text }));
  const metadata = doc.metadata ?? {};
  return {
    mime: doc.mime ?? '',
    truncated: cut,
    quality: qualityReport({ mode: 'native_parse', text, expectsTable: true, allowVisionEscalation: true }),
    document: {
      kind: doc.kind ?? 'unknown',
      mime: doc.mime ?? '',
      title: doc.title ?? null,
      sample: text,
      sections,
      metadata,
      recommendsOcrOrVision: metadata.requires_ocr === 'true' || isBlank(text),
    },
  };
}

// The first upgrade that applies, judged on the stored OCR text's quality when there is one.
export function recommendedUpgrade(pkg: Pick<PrefetchPackage, 'extension' | 'quality' | 'ocrCache' | 'sourceKind' | 'document'>): RecommendedUpgrade | null {
  const quality = pkg.ocrCache.status === 'hit' ? pkg.ocrCache.quality : pkg.quality;
  if (quality.recommended_upgrade === 'vision') return { kind: 'vision', costClass: 'model_required', reason: quality.reason };
  if (quality.recommended_upgrade === 'layout_ocr') return { kind: 'ocr', costClass: 'model_required', reason: quality.reason };
  if (IMAGE.has(pkg.extension)) return { kind: 'ocr', costClass: 'model_required', reason: 'image_source_requires_text_recognition' };
  if (pkg.document?.recommendsOcrOrVision) return { kind: 'ocr', costClass: 'model_required', reason: 'native_text_is_missing_or_marked_for_ocr' };
  if (pkg.sourceKind !== 'spreadsheet' && !TEXTUAL.has(pkg.extension)) return { kind: 'ocr', costClass: 'model_required', reason: 'unknown_binary_source_requires_inspection' };
  return null;
}

function withCosts<T extends PrefetchPackage>(pkg: T): T {
  const upgrade = recommendedUpgrade(pkg);
  return { ...pkg, recommendedUpgrade: upgrade, costClass: { prefetch: 'local', ocr: pkg.ocrCache.status === 'hit' ? 'cached' : upgrade ? 'model_required' : 'not_needed' } };
}

async function buildPackage(file: PrefetchFile, now: () => number): Promise<PrefetchPackage> {
  const started = now();
  const hashing = contentHash(file);
  const hashDone = hashing.then((h) => ({ h, at: now() }));
  const ocr = ocrCacheOf(file, hashing).then((c) => ({ c, at: now() }));
  const { h: hash, at: hashAt } = await hashDone;
  const ext = extensionOf(file.fileName);
  const keptKey = hash ? `${file.workspaceId}|${hash}` : '';
  const reusable = hash && !file.refresh ? kept.get(keptKey) : undefined;
  if (reusable) {
    const { c: ocrCache, at: ocrAt } = await ocr;
    prefetchCounters.memoryCacheHits += 1;
    const at = now();
    return withCosts({
      ...reusable,
      resourceId: file.resourceId,
      fileName: file.fileName,
      createdAt: new Date(at).toISOString(),
      ocrCache,
      cacheStatus: 'hit',
      timings: { hashMs: hashAt - started, parseMs: 0, ocrCacheMs: ocrAt - started, totalMs: at - started },
    });
  }
  const parseStarted = now();
  const part = SPREADSHEET.has(ext) ? await spreadsheetPart(file, ext) : await documentPart(file);
  const parseMs = now() - parseStarted;
  const { c: ocrCache, at: ocrAt } = await ocr;
  const at = now();
  const pkg = withCosts({
    version: 2,
    resourceId: file.resourceId,
    fileName: file.fileName,
    extension: ext,
    mime: part.mime,
    sourceKind: 'spreadsheet' in part ? 'spreadsheet' : 'document',
    contentHash: hash,
    createdAt: new Date(at).toISOString(),
    cacheStatus: hash ? 'miss' : 'bypass',
    truncated: part.truncated,
    quality: part.quality,
    costClass: { prefetch: 'local', ocr: 'not_needed' },
    ocrCache,
    recommendedUpgrade: null,
    ...('spreadsheet' in part ? { spreadsheet: part.spreadsheet } : { document: part.document }),
    timings: { hashMs: hashAt - started, parseMs, ocrCacheMs: ocrAt - started, totalMs: at - started },
  } as PrefetchPackage);
  if (hash) kept.set(keptKey, pkg);
  return pkg;
}

// One file's package; the same file asked again while it is read shares the reading.
function prefetchOne(file: PrefetchFile, now: () => number): Promise<PrefetchPackage> {
  const key = `${file.workspaceId}|${file.resourceId}|${file.refresh ? 1 : 0}`;
  const going = inFlight.get(key);
  if (going) return going;
  const started = now();
  prefetchCounters.requests += 1;
  const p = buildPackage(file, now)
    .then((pkg) => {
      if (pkg.ocrCache.status === 'hit') prefetchCounters.ocrCacheHits += 1;
      if (pkg.recommendedUpgrade) prefetchCounters.upgradeRecommendations += 1;
      return pkg;
    })
    .finally(() => {
      prefetchCounters.totalMs += now() - started;
      inFlight.delete(key);
    });
  inFlight.set(key, p);
  return p;
}

// The packages as the model reads them: no timings, samples cut again to their limits.
function forModel(pkg: PrefetchPackage): Omit<PrefetchPackage, 'timings'> {
  const { timings: _timings, ...rest } = pkg;
  return {
    ...rest,
    ...(rest.spreadsheet ? { spreadsheet: { ...rest.spreadsheet, samples: rest.spreadsheet.samples.map((s) => ({ ...s, sample: cutSample(s.sample, SHEET_SAMPLE_CHARS).text })) } } : {}),
    ...(rest.document ? { document: { ...rest.document, sample: cutSample(rest.document.sample, DOCUMENT_SAMPLE_CHARS).text } } : {}),
  };
}

// The block a request carries: empty without packages.
export function prefetchContext(packages: readonly PrefetchPackage[]): string {
  if (packages.length === 0) return '';
  return `\n\n<recognition_prefetch version="2">\n${INSTRUCTION}\n${JSON.stringify(packages.map(forModel))}\n</recognition_prefetch>`;
}

// Reads the files ahead of a request. Never fails: a failure is logged and gives no packages.
export async function prefetchRecognition(files: readonly PrefetchFile[], now: () => number = Date.now): Promise<PrefetchResult> {
  try {
    const packages = await Promise.all(files.map((f) => prefetchOne(f, now)));
    return { packages, context: prefetchContext(packages) };
  } catch (error) {
    console.warn(PREFETCH_FAILED_LOG, errorText(error));
    return { packages: [], context: '' };
  }
}
