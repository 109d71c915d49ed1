// The data table dialogs of the workspace tree, one at a time, opened by the explorer's menus (whose
// entries they supply while mounted) and by the table view's "save as template".
import { useEffect } from 'react';
import { Slot, useStore } from '../../../lib/store';
import { useWindowEvent } from '../../../lib/ui';
import { explorerStore, supplyMenuActions } from '../../explorer';
import { recognizeAsDataTable } from './recognizeAsDataTable';
import { CreateDataTableDialog, type CreatedTable } from './CreateDataTableDialog';
import { InstantiateDataTableTemplateDialog, SaveDataTableTemplateDialog } from './DataTableTemplateDialog';
import { InstantiateDirectoryTemplateDialog, SaveDirectoryTemplateDialog } from './DirectoryTemplateDialog';
import { FolderBindingDialog } from './FolderBindingDialog';
import { AutoExtractSuggestionCard } from './AutoExtractSuggestion';
import { collectCandidates, type BindingCandidate } from './folderBinding';

export type DataTableDialog =
  | { kind: 'create'; workspaceId: string; parentId: string | null; onCreated?: (t: CreatedTable) => void }
  | { kind: 'bind'; workspaceId: string; folderId: string; folderName: string; candidates: BindingCandidate[] }
  | { kind: 'save-template'; workspaceId: string; resourceId: string; fileName: string; relPath?: string }
  | { kind: 'use-template'; workspaceId: string; parentId: string | null; nodeName: string; onCreated?: () => void }
  | { kind: 'save-directory'; workspaceId: string; folderId: string | null; folderName: string; folderPath?: string; libraryId?: string }
  | { kind: 'use-directory'; workspaceId: string; folderId: string | null; folderName: string; onCreated?: () => void };

const shown = new Slot<DataTableDialog | null>(null);

export function openDataTableDialog(dialog: DataTableDialog | null): void {
  shown.set(dialog);
}

// The folder binding dialog's candidates: data tables of the folder's workspace and of every
// template library.
function bindingCandidates(containerId: string): BindingCandidate[] {
  const workspace = explorerStore.container(containerId);
  return [
    ...(workspace ? collectCandidates(workspace.children, 'workspace', workspace.name) : []),
    ...[...explorerStore.state.containers.values()].filter((c) => c.kind === 'library').flatMap((c) => collectCandidates(c.children, 'template', c.name)),
  ];
}

// Mounted once with the workbench.
export function DataTableDialogs() {
  const dialog = useStore(shown);
  useEffect(
    () =>
      supplyMenuActions({
        createDataTable: (workspaceId, parentId, onCreated) => openDataTableDialog({ kind: 'create', workspaceId, parentId, onCreated }),
        linkDataTable: (workspaceId, folder) =>
          openDataTableDialog({ kind: 'bind', workspaceId, folderId: folder.id, folderName: folder.name, candidates: bindingCandidates(workspaceId) }),
        saveDataTableAsTemplate: (workspaceId, node) => openDataTableDialog({ kind: 'save-template', workspaceId, resourceId: node.id, fileName: node.name, relPath: node.relPath }),
        saveFolderAsTemplate: (workspaceId, folder, libraryId) =>
          openDataTableDialog({ kind: 'save-directory', workspaceId, folderId: folder.id, folderName: folder.name, folderPath: folder.relPath, libraryId }),
        useDataTableTemplate: (workspaceId, folder, onCreated) => openDataTableDialog({ kind: 'use-template', workspaceId, parentId: folder.id, nodeName: folder.name, onCreated }),
        useDirectoryTemplate: (workspaceId, workspaceName, onCreated) =>
          openDataTableDialog({ kind: 'use-directory', workspaceId, folderId: null, folderName: workspaceName, onCreated }),
        recognizeAsDataTable: (workspaceId, node) => void recognizeAsDataTable(workspaceId, node),
      }),
    [],
  );
  useWindowEvent<{ workspaceId: string; resourceId: string; fileName: string; relPath?: string }>('velko-data-table-save-as-template', (d) => {
    if (d?.workspaceId && d.resourceId) openDataTableDialog({ kind: 'save-template', ...d });
  });
  return (
    <>
      <AutoExtractSuggestionCard />
      {dialog && <ShownDialog dialog={dialog} />}
    </>
  );
}

function ShownDialog({ dialog }: { dialog: DataTableDialog }) {
  const close = () => openDataTableDialog(null);
  switch (dialog.kind) {
    case 'create':
      return <CreateDataTableDialog workspaceId={dialog.workspaceId} parentId={dialog.parentId} onCreated={dialog.onCreated} onClose={close} />;
    case 'bind':
      return <FolderBindingDialog {...dialog} onClose={close} />;
    case 'save-template':
      return <SaveDataTableTemplateDialog {...dialog} onClose={close} />;
    case 'use-template':
      return <InstantiateDataTableTemplateDialog {...dialog} onClose={close} onCreated={dialog.onCreated} />;
    case 'save-directory':
      return <SaveDirectoryTemplateDialog {...dialog} onClose={close} />;
    case 'use-directory':
      return <InstantiateDirectoryTemplateDialog {...dialog} onClose={close} />;
  }
}
