import { useStore } from '../../lib/store';
import { tabStore, type TabState } from './store';

export function useTabs(): TabState {
  return useStore(tabStore);
}
