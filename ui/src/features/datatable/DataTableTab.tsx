// A file tab whose workbook carries data table metadata opens as the data table view; any other
// workbook shows the fallback its host gives (the file's preview).
import { useEffect, useState, type ReactNode } from 'react';
import { getDataTableMeta } from './api';
import type { TableLocation } from './types';
import { DataTableView, type TabPin } from './view/DataTableView';

export const isWorkbookName = (name: string) => /\.xlsx$/i.test(name);

// The workspace-relative path of a file tab: its folders below the workspace, then its name.
export function tabRelPath(breadcrumb: string[] | undefined, fileName: string): string {
  return [...(breadcrumb ?? []).slice(1), fileName].join('/');
}

export function DataTableTab(props: { table: TableLocation; fallback: ReactNode; pin?: TabPin }) {
  const [isTable, setIsTable] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    getDataTableMeta(props.table.resourceId).then(
      (meta) => live && setIsTable(meta !== null),
      () => live && setIsTable(false),
    );
    return () => {
      live = false;
    };
  }, [props.table.resourceId]);
  if (isTable === null) return null;
  return isTable ? <DataTableView table={props.table} pin={props.pin} /> : <>{props.fallback}</>;
}
