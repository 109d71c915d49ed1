export { DataTableTab, isWorkbookName, tabRelPath } from './DataTableTab';
export { HtmlPageView } from './charts/HtmlPageView';
export { serveChartQueries } from './charts/chartBridge';
export { DataTableDialogs, openDataTableDialog } from './dialogs/DataTableDialogs';
export { collectCandidates } from './dialogs/folderBinding';
export { DuplicateDecisionHost } from './view/DuplicateDecisionDialog';
