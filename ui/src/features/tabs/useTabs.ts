import { useSyncExternalStore } from 'react';
import { tabStore, type TabState } from './store';

export function useTabs(): TabState {
  return useSyncExternalStore(tabStore.subscribe, tabStore.getSnapshot);
}
