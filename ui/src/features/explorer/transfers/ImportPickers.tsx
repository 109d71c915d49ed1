// The system's file and folder choosers, opened by "velko-import-files". The chooser answers
// paths and the core reads the files itself: a page served from the app scheme cannot read the
// bytes of a file the engine's own chooser picked.
import { useWindowEvent } from '../../../lib/ui';
import { pickImportPaths, type ImportPick } from '../../../lib/framework';
import { ALLOWED_EXTENSIONS } from '../model/filetypes';
import { importPaths } from './imports';

export const IMPORT_FILES_EVENT = 'velko-import-files';

interface ImportRequest {
  workspaceId?: string;
  parentId?: string | null;
  kind?: ImportPick;
}

export async function pickAndImport(workspaceId: string, parentId: string | null, kind: ImportPick): Promise<void> {
  const paths = await pickImportPaths(kind, ALLOWED_EXTENSIONS);
  if (paths.length > 0) await importPaths(workspaceId, parentId, paths);
}

export function ImportPickers(): null {
  useWindowEvent<ImportRequest>(IMPORT_FILES_EVENT, (d) => {
    if (!d?.workspaceId) return;
    void pickAndImport(d.workspaceId, d.parentId ?? null, d.kind === 'folder' ? 'folder' : 'file');
  });
  return null;
}
