// The toolbar's "导入 Excel": reads the chosen workbook here, asks the chat model how it maps onto
// the fields, appends the rows (saved like any edit) and takes the proposed header and footer.
import { useState } from 'react';
import { errorText } from '../../../lib/ipc';
import { showAlert, showToast } from '../../../lib/notices';
import { askChatModel } from '../model';
import type { useHeaderFooter } from './HeaderFooterBar';
import type { TableSession } from './tableSession';
import { importedHeaderFooter, importedRows, importQuestion, parseImportAnswer, readWorkbookSheets } from './workbookImport';

// `importing` is the step under way, or null while no import runs.
export function useWorkbookImport(session: TableSession, headerFooter: ReturnType<typeof useHeaderFooter>) {
  const [importing, setImporting] = useState<string | null>(null);
  const importWorkbook = async (file: File) => {
    const fields = session.fields;
    setImporting('读取 Excel 文件...');
    try {
      const sheets = await readWorkbookSheets(await file.arrayBuffer());
      const rowCount = sheets.reduce((n, s) => n + s.rows.length, 0);
      setImporting(`已读取 ${sheets.length} 个工作表 · ${rowCount} 行数据`);
      setImporting('正在分析 Excel 结构...');
      const analysis = parseImportAnswer(await askChatModel(importQuestion(fields, sheets)));
      setImporting('分析完成,正在合并数据...');
      const rows = importedRows(analysis, sheets, fields);
      session.appendRows(rows);
      const hf = importedHeaderFooter(analysis, headerFooter.record);
      if (hf) await headerFooter.replaceNow(hf);
      showToast(`导入完成: ${rows.length} 行数据${hf ? ' + 页眉页脚' : ''}`, 'success', 3000);
    } catch (error) {
      if ((error as Error)?.name !== 'AbortError') showAlert(`Excel 导入失败:${errorText(error)}`, { kind: 'error' });
    } finally {
      setImporting(null);
    }
  };
  return { importing, importWorkbook };
}
