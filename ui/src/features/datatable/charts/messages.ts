// The messages between a chart page and the interface that shows it.
export const CHART_QUERY_MESSAGE = 'tallowmere-chart-query';
export const CHART_DATA_MESSAGE = 'tallowmere-chart-data';
