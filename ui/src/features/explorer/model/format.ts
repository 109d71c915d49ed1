// Texts the explorer shows for sizes, ages and export reports (list times: lib/format).
import type { ExportReport } from '../../../lib/ipc';

// Bytes in steps of 1,024: B, KB and MB with one decimal, GB with two.
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

// A progress bar's width in percent.
export function percentOf(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((done * 100) / total));
}

// How long ago a recycled item was last changed, in whole units rounded down.
export function recycledAge(updatedAt: string, now: number = Date.now()): string {
  const t = new Date(updatedAt).getTime();
  if (Number.isNaN(t)) return updatedAt;
  const minutes = Math.floor((now - t) / 60000);
  if (minutes < 60) return minutes <= 1 ? '刚刚' : `${minutes} 分钟前`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} 小时前`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days} 天前`;
  return new Date(t).toLocaleDateString('zh-CN');
}

// The export dialog's summary line: the first rule that matches.
export function summarizeExportReport(r: Pick<ExportReport, 'totalFiles' | 'copied' | 'renamed' | 'skipped' | 'failed'>): string {
  const failed = r.failed.length;
  if (failed > 0) return `已导出 ${r.copied + r.renamed}/${r.totalFiles},失败 ${failed} 个`;
  if (r.skipped > 0 && r.renamed > 0) return `已导出 ${r.copied} 个,重命名 ${r.renamed},跳过 ${r.skipped}`;
  if (r.skipped > 0) return `已导出 ${r.copied} 个,跳过 ${r.skipped} 个同名`;
  if (r.renamed > 0) return `已导出 ${r.copied} 个,重命名 ${r.renamed} 个同名`;
  return `已导出 ${r.totalFiles} 个文件`;
}
