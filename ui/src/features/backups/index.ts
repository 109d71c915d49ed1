export { BackupHistoryHost, BACKUP_HISTORY_EVENT } from './BackupHistoryDialog';
export { FfmpegInstallCard } from './FfmpegInstallCard';
export { openResourceInLocalApp, printResources, rereadResourceMetadata } from './systemActions';
