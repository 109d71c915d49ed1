// A state object that views read and that changes only through its owner's methods. Every change
// replaces the whole value (so React sees a new snapshot) and tells each listener the new value
// and the one before it.
import { useSyncExternalStore } from 'react';

export type StoreListener<S> = (next: S, previous: S) => void;

export class Store<S> {
  private current: S;
  private readonly listeners = new Set<StoreListener<S>>();

  constructor(initial: S) {
    this.current = initial;
  }

  get state(): S {
    return this.current;
  }
  getSnapshot = (): S => this.current;
  subscribe = (listener: StoreListener<S>): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected replace(next: S): void {
    const previous = this.current;
    this.current = next;
    for (const listener of [...this.listeners]) listener(next, previous);
  }

  protected patch(partial: Partial<S>): void {
    this.replace({ ...this.current, ...partial });
  }
}

// A store that holds one value anyone holding it may set, with no rules of its own: the dialog or
// menu shown, a pointer's position.
export class Slot<S> extends Store<S> {
  set = (next: S): void => this.replace(next);
}

// The store's value for a component: it renders again on every change.
export function useStore<S>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
