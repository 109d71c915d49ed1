// The explorer's questions that need more than yes or no: one at a time, each answered through
// the promise its asker holds.
import { Slot } from '../../../lib/store';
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

// The dialog shown, if any, and how to answer it with its `dismissed` value.
export const dialogStore = new Slot<ExplorerDialog | null>(null);
let dismissShown: (() => void) | null = null;

type Ask<K extends ExplorerDialog['kind']> = Omit<Extract<ExplorerDialog, { kind: K }>, 'resolve'>;
type Answer<K extends ExplorerDialog['kind']> = Parameters<Extract<ExplorerDialog, { kind: K }>['resolve']>[0];

// Shows the dialog and answers what the user chose; a dialog still open is dismissed first, with
// its own `dismissed` answer.
export function ask<K extends ExplorerDialog['kind']>(d: Ask<K>, dismissed: Answer<K>): Promise<Answer<K>> {
  dismissShown?.();
  return new Promise((resolve) => {
    let done = false;
    const finish = (v: Answer<K>) => {
      if (done) return;
      done = true;
      if (dialogStore.state === dialog) {
        dismissShown = null;
        dialogStore.set(null);
      }
      resolve(v);
    };
    const dialog = { ...d, resolve: finish } as unknown as ExplorerDialog;
    dismissShown = () => finish(dismissed);
    dialogStore.set(dialog);
  });
}

export const askConflict = (op: 'move' | 'copy', total: number, conflicts: Conflict[]) =>
  ask<'conflict'>({ kind: 'conflict', op, total, conflicts }, 'cancel');
export const askContainerForm = (mode: 'create' | 'edit', entity: 'workspace' | 'library', initial: ContainerForm) =>
  ask<'container'>({ kind: 'container', mode, entity, initial }, null);
export const askDeleteContainer = (name: string) => ask<'delete-container'>({ kind: 'delete-container', name }, false);
export const showCascadeResults = (results: CascadeResult[]) => ask<'cascade'>({ kind: 'cascade', results }, undefined);
