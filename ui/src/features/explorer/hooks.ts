import { useSyncExternalStore } from 'react';
import { dialogStore } from './dialogs/dialogState';
import { menuStore } from './menus/open';
import { explorerStore, type ExplorerState } from './store';
import { ghostPosition } from './transfers/drag';

export function useExplorer(): ExplorerState {
  return useSyncExternalStore(explorerStore.subscribe, explorerStore.getSnapshot);
}

export const useExplorerDialog = () => useSyncExternalStore(dialogStore.subscribe, dialogStore.get);
export const useOpenMenu = () => useSyncExternalStore(menuStore.subscribe, menuStore.get);
export const useGhostPosition = () => useSyncExternalStore(ghostPosition.subscribe, ghostPosition.get);

// What the keyboard needs of the surfaces: the tree's visible order of the active container's
// nodes and a way to bring a row into view.
export const surfaces: {
  treeOrder: () => string[];
  revealInTree: (id: string) => void;
  centreOrder: () => string[];
} = {
  treeOrder: () => [],
  revealInTree: () => {},
  centreOrder: () => [],
};
