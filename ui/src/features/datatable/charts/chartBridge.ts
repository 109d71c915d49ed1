// The interface's side of a chart page's polling. Only the frame that shows the page is heard,
// only its view query is answered, and only through `query_data_table_view`; the page learns
// nothing else and can reach no other command.
import { errorText } from '../../../lib/ipc';
import { queryDataTableView } from '../api';
import { CHART_DATA_MESSAGE, CHART_QUERY_MESSAGE } from './messages';

export interface ChartQueryEvent {
  source: unknown;
  data: unknown;
}

interface ChartQuery {
  dataTableResourceId: string;
  viewName: string;
}

function asChartQuery(data: unknown): ChartQuery | null {
  if (typeof data !== 'object' || data === null) return null;
  const m = data as Record<string, unknown>;
  if (m.type !== CHART_QUERY_MESSAGE) return null;
  if (typeof m.dataTableResourceId !== 'string' || m.dataTableResourceId === '') return null;
  if (typeof m.viewName !== 'string' || m.viewName === '') return null;
  return { dataTableResourceId: m.dataTableResourceId, viewName: m.viewName };
}

export interface ChartFrame {
  postMessage(message: unknown, targetOrigin: string): void;
}

// Answers one message when it is a chart query from `frame`; answers whether it was one.
export async function answerChartQuery(event: ChartQueryEvent, frame: ChartFrame | null, workspaceId: string): Promise<boolean> {
  if (!frame || event.source !== frame) return false;
  const query = asChartQuery(event.data);
  if (!query) return false;
  let reply: unknown;
  try {
    const rows = await queryDataTableView(workspaceId, query.dataTableResourceId, query.viewName);
    reply = { type: CHART_DATA_MESSAGE, ok: true, rows };
  } catch (error) {
    reply = { type: CHART_DATA_MESSAGE, ok: false, error: errorText(error) };
  }
  // The page's frame has an opaque origin, which only "*" addresses.
  frame.postMessage(reply, '*');
  return true;
}

// Hears the chart queries of the page shown in `frame` for as long as the returned function is
// not called.
export function serveChartQueries(frame: () => ChartFrame | null, workspaceId: string): () => void {
  const listener = (e: MessageEvent) => void answerChartQuery(e, frame(), workspaceId);
  window.addEventListener('message', listener);
  return () => window.removeEventListener('message', listener);
}
