export { ExplorerTree } from './views/ExplorerTree';
export { FolderView } from './views/FolderView';
export { ExplorerLayer } from './ExplorerLayer';
export { explorerStore, type ExplorerState } from './store';
export { useExplorer } from './hooks';
export { openRecycleBin } from './recycle/RecycleBinDialog';
export { ROOT_FOLDER_TITLE } from './navigation';
export { updateNodeDescription, updateContainerDescription } from './commands';
