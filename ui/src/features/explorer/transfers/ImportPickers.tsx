// The page's own file and folder pickers, opened by "velko-import-files".
import { useRef } from 'react';
import { useWindowEvent } from '../../../lib/ui';
import { PICKER_ACCEPT } from '../model/filetypes';
import { handleImportFiles } from './imports';

export const IMPORT_FILES_EVENT = 'velko-import-files';

interface ImportRequest {
  workspaceId?: string;
  parentId?: string | null;
  kind?: 'file' | 'folder';
}

export function ImportPickers() {
  const files = useRef<HTMLInputElement>(null);
  const folder = useRef<HTMLInputElement>(null);
  const target = useRef<{ workspaceId: string; parentId: string | null } | null>(null);
  useWindowEvent<ImportRequest>(IMPORT_FILES_EVENT, (d) => {
    if (!d?.workspaceId) return;
    target.current = { workspaceId: d.workspaceId, parentId: d.parentId ?? null };
    const input = d.kind === 'folder' ? folder.current : files.current;
    if (!input) return;
    input.value = '';
    input.click();
  });
  const picked = (input: HTMLInputElement) => {
    const chosen = Array.from(input.files ?? []);
    const t = target.current;
    input.value = '';
    if (!t || chosen.length === 0) return;
    void handleImportFiles(t.workspaceId, t.parentId, chosen.map((file) => ({ file })));
  };
  return (
    <div hidden>
      <input ref={files} type="file" multiple accept={PICKER_ACCEPT} data-testid="import-files-input" onChange={(e) => picked(e.currentTarget)} />
      <input
        ref={folder}
        type="file"
        multiple
        data-testid="import-folder-input"
        {...({ webkitdirectory: '', directory: '' } as Record<string, string>)}
        onChange={(e) => picked(e.currentTarget)}
      />
    </div>
  );
}
