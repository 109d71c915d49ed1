import { useStore } from '../../lib/store';
import { dialogStore } from './dialogs/dialogState';
import { menuStore } from './menus/open';
import { explorerStore, type ExplorerState } from './store';
import { ghostPosition } from './transfers/drag';

export const useExplorer = (): ExplorerState => useStore(explorerStore);
export const useExplorerDialog = () => useStore(dialogStore);
export const useOpenMenu = () => useStore(menuStore);
export const useGhostPosition = () => useStore(ghostPosition);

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
