// The explorer's questions that need more than yes or no: one at a time, each answered through
// the promise its asker holds.
import type { Conflict } from '../model/names';

export type ConflictChoice = 'cancel' | 'replace' | 'rename';

export interface ContainerForm {
  name: string;
  description: string;
}

export interface CascadeResult {
  fileName: string;
  affectedTables: number;
  deletedRows: number;
}

export type ExplorerDialog =
  | { kind: 'conflict'; op: 'move' | 'copy'; total: number; conflicts: Conflict[]; resolve: (c: ConflictChoice) => void }
  | { kind: 'container'; mode: 'create' | 'edit'; entity: 'workspace' | 'library'; initial: ContainerForm; resolve: (f: ContainerForm | null) => void }
  | { kind: 'delete-container'; name: string; resolve: (yes: boolean) => void }
  | { kind: 'cascade'; results: CascadeResult[]; resolve: (v: void) => void };

type Listener = () => void;
let current: { dialog: ExplorerDialog; dismiss: () => void } | null = null;
const listeners = new Set<Listener>();

export const dialogStore = {
  get: (): ExplorerDialog | null => current?.dialog ?? null,
  subscribe: (l: Listener) => {
    listeners.add(l);
    return () => void listeners.delete(l);
  },
};

function changed(): void {
  for (const l of listeners) l();
}

type Ask<K extends ExplorerDialog['kind']> = Omit<Extract<ExplorerDialog, { kind: K }>, 'resolve'>;
type Answer<K extends ExplorerDialog['kind']> = Parameters<Extract<ExplorerDialog, { kind: K }>['resolve']>[0];

// Shows the dialog and answers what the user chose; a dialog still open is dismissed first, with
// its own `dismissed` answer.
export function ask<K extends ExplorerDialog['kind']>(d: Ask<K>, dismissed: Answer<K>): Promise<Answer<K>> {
  current?.dismiss();
  return new Promise((resolve) => {
    let done = false;
    const finish = (v: Answer<K>) => {
      if (done) return;
      done = true;
      if (current?.dialog === dialog) {
        current = null;
        changed();
      }
      resolve(v);
    };
    const dialog = { ...d, resolve: finish } as unknown as ExplorerDialog;
    current = { dialog, dismiss: () => finish(dismissed) };
    changed();
  });
}

export const askConflict = (op: 'move' | 'copy', total: number, conflicts: Conflict[]) =>
  ask<'conflict'>({ kind: 'conflict', op, total, conflicts }, 'cancel');
export const askContainerForm = (mode: 'create' | 'edit', entity: 'workspace' | 'library', initial: ContainerForm) =>
  ask<'container'>({ kind: 'container', mode, entity, initial }, null);
export const askDeleteContainer = (name: string) => ask<'delete-container'>({ kind: 'delete-container', name }, false);
export const showCascadeResults = (results: CascadeResult[]) => ask<'cascade'>({ kind: 'cascade', results }, undefined);
