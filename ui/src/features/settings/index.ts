export { AppSettingsDialog } from './AppSettingsDialog';
