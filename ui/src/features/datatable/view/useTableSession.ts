// The table's session for the view's life: one per table, loaded when shown and again when another
// view says it changed the table's rows or fields, dropped when the view goes.
import { useEffect, useMemo } from 'react';
import { useStore } from '../../../lib/store';
import { raiseWindowEvent, useWindowEvent } from '../../../lib/ui';
import type { TableLocation } from '../types';
import { windowLockPrompts } from './lockPrompts';
import { TableSession } from './tableSession';

function newSession(table: TableLocation): TableSession {
  return new TableSession(table, {
    prompts: windowLockPrompts,
    raise: raiseWindowEvent,
    now: () => new Date().toLocaleTimeString(),
  });
}

// Events of other views that name this table.
export function namesTable(detail: unknown, resourceId: string): boolean {
  if (typeof detail !== 'object' || detail === null) return false;
  const d = detail as Record<string, unknown>;
  return d.dataTableResourceId === resourceId || d.resourceId === resourceId;
}

// `onFieldsRefreshed` runs before the reload that follows a change of the table's fields.
export function useTableSession(table: TableLocation, onFieldsRefreshed: () => void) {
  const session = useMemo(() => newSession(table), [table.resourceId, table.workspaceId, table.relPath]);
  const state = useStore(session);

  useEffect(() => {
    void session.load();
    return () => session.dispose();
  }, [session]);

  const reload = () => void session.load();
  useWindowEvent('velko-data-table-fields-saved', (d) => namesTable(d, table.resourceId) && reload());
  useWindowEvent('velko-data-table-extracted', (d) => namesTable(d, table.resourceId) && reload());
  useWindowEvent('velko-data-table-cell-updated', (d) => namesTable(d, table.resourceId) && reload());
  useWindowEvent('velko-data-table-meta-refreshed', (d) => {
    if (!namesTable(d, table.resourceId)) return;
    onFieldsRefreshed();
    reload();
  });
  return { session, state, reload };
}
