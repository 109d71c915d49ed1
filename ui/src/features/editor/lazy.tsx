// The editor's views, loaded when one is first shown: the editor engine, its extensions and the
// maths typesetting are most of the interface's script, and the workbench's first frame needs
// none of them.
import { lazy, Suspense, type ComponentType } from 'react';
import { Spinner } from '../../lib/ui';

// A view whose module loads on its first render, a spinner standing in meanwhile.
function loadedOnFirstUse<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const View = lazy(() => load().then((view) => ({ default: view })));
  return function LoadedView(props: P) {
    return (
      <Suspense fallback={<Spinner label="加载中..." />}>
        <View {...props} />
      </Suspense>
    );
  };
}

export const EditorTab = loadedOnFirstUse(() => import('./EditorTab').then((m) => m.EditorTab));
export const MarkdownEditor = loadedOnFirstUse(() => import('./MarkdownEditor').then((m) => m.MarkdownEditor));
