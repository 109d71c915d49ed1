// The texts of the backup history: sizes, times, snapshot rows, the restore question and answer.
import { formatListTime } from '../../lib/format';

export interface BackupEntry {
  fileName: string;
  sizeBytes: number;
  modifiedAt: string;
}

export interface BackupListing {
  originalFileName?: string;
  backups: BackupEntry[];
}

export interface RestoreReply {
  restored: boolean;
  preRestoreSnapshot: string | null;
  bytesRestored: number;
}

export const SNAPSHOT_MARK = '.pre-restore-';

export const isSnapshot = (fileName: string) => fileName.includes(SNAPSHOT_MARK);

// B, KB with one decimal, MB and GB with two, in steps of 1,024.
export function formatBackupSize(bytes: number): string {
  if (!(bytes >= 1024)) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(2)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

// Local "YYYY-MM-DD HH:MM:SS"; a value that is no time as received.
export const formatBackupTime = (value: string) => formatListTime(value);

// The core's listing as the dialog reads it: entries without a name are dropped.
export function backupRows(reply: unknown): BackupEntry[] {
  const list = (reply as Partial<BackupListing> | null)?.backups;
  if (!Array.isArray(list)) return [];
  return list
    .filter((b): b is BackupEntry => Boolean(b) && typeof (b as BackupEntry).fileName === 'string' && (b as BackupEntry).fileName !== '')
    .map((b) => ({ fileName: b.fileName, sizeBytes: Number(b.sizeBytes) || 0, modifiedAt: String(b.modifiedAt ?? '') }));
}

export function restoreQuestion(fileName: string, backup: BackupEntry): string {
  return `确定把"${fileName}"回退到这个版本?\n\n备份: ${backup.fileName}\n时间: ${formatBackupTime(backup.modifiedAt)}\n\n原文件会先快照为 .pre-restore-<时间戳>,可二次回退。`;
}

export function restoreReport(backupFileName: string, reply: RestoreReply): string {
  const head = `已成功回退到 ${backupFileName}。\n字节数: ${reply.bytesRestored}\n\n`;
  return reply.preRestoreSnapshot
    ? `${head}原文件已快照: ${reply.preRestoreSnapshot}\n(若想二次回退,可右键此文件 → 查看备份历史 → 选 .pre-restore-* 行)`
    : `${head}(原文件不存在,无需快照)`;
}
