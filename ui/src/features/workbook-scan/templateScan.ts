// Scanning an .xlsx template as the template editor opens it: the rule-based scan of every sheet,
// then the model's recognition in its place where the model finds fields on every sheet.

import { invokeCommand } from '../../lib/ipc';
import { type RecognisedWorkbook, type RecognitionDeps, applyModelRecognition } from './modelRecognition';
import { scanWorkbook } from './workbookScan';
import { readXlsxSource } from './xlsxSource';

/**
 * Reads the file through the core and scans it. Rejects with the core's failure to read it, or
 * with "工作簿读取失败: …" for bytes that are no workbook; the model's failures only keep the
 * scan's fields.
 */
export async function scanXlsxTemplate(path: string, deps: RecognitionDeps): Promise<RecognisedWorkbook> {
  const bytes = Uint8Array.from(((await invokeCommand('read_file_bytes', { path })) as number[]) ?? []);
  const workbook = await readXlsxSource(bytes);
  return applyModelRecognition(workbook, scanWorkbook(workbook, path), deps);
}
