// The editor's views, loaded when one is first shown: the editor engine, its extensions and the
// maths typesetting are most of the interface's script, and the workbench's first frame needs
// none of them.
import { lazy, Suspense, type ComponentProps } from 'react';
import { Spinner } from '../../lib/ui';

const EditorTabView = lazy(() => import('./EditorTab').then((m) => ({ default: m.EditorTab })));
const MarkdownEditorView = lazy(() => import('./MarkdownEditor').then((m) => ({ default: m.MarkdownEditor })));

export function EditorTab(props: ComponentProps<typeof EditorTabView>) {
  return (
    <Suspense fallback={<Spinner label="加载中..." />}>
      <EditorTabView {...props} />
    </Suspense>
  );
}

export function MarkdownEditor(props: ComponentProps<typeof MarkdownEditorView>) {
  return (
    <Suspense fallback={<Spinner label="加载中..." />}>
      <MarkdownEditorView {...props} />
    </Suspense>
  );
}
