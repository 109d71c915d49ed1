export { DataTableTab, isWorkbookName, tabRelPath } from './DataTableTab';
export { serveChartQueries } from './charts/chartBridge';
