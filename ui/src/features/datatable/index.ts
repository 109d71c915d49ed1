export { DataTableTab, isWorkbookName, tabRelPath } from './DataTableTab';
export { HtmlPageView } from './charts/HtmlPageView';
export { serveChartQueries } from './charts/chartBridge';
export { DataTableDialogs } from './dialogs/DataTableDialogs';
export { DuplicateDecisionHost } from './view/DuplicateDecisionDialog';
