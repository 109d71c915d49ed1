export {
  startUpdateCheckScheduler,
  notifyUpdateCheckAuthenticated,
  manualUpdateCheck,
  checkStatus,
  channel,
  tags,
  updateHooks,
  DECISION_LABELS,
  CHECK_STATUS_EVENT,
  type CheckStatus,
} from './updater';
export { UpdateDialog } from './UpdateDialog';
