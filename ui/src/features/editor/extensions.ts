// The editor's document model: the toolkit's nodes and marks with Markdown I/O, plus two small
// extensions of our own that never touch the document itself (a revision range and a search
// highlight are decorations, so showing them neither dirties the text nor reaches the file).
import { Extension, type AnyExtension } from '@tiptap/core';
import Highlight from '@tiptap/extension-highlight';
import Image from '@tiptap/extension-image';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import Subscript from '@tiptap/extension-subscript';
import Superscript from '@tiptap/extension-superscript';
import { TableKit } from '@tiptap/extension-table';
import TextAlign from '@tiptap/extension-text-align';
import { TextStyleKit } from '@tiptap/extension-text-style';
import { Placeholder } from '@tiptap/extensions';
import { Markdown } from '@tiptap/markdown';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import StarterKit from '@tiptap/starter-kit';

export interface Range {
  from: number;
  to: number;
}

// A range carried through every later change of the document; gone when it collapses.
function rangePlugin(key: PluginKey<Range | null>, attrs: { class?: string; style?: string }): Plugin<Range | null> {
  return new Plugin<Range | null>({
    key,
    state: {
      init: () => null,
      apply(tr: Transaction, value: Range | null): Range | null {
        const meta = tr.getMeta(key) as Range | null | undefined;
        if (meta !== undefined) return meta;
        if (!value || !tr.docChanged) return value;
        const from = tr.mapping.map(value.from, 1);
        const to = tr.mapping.map(value.to, -1);
        return to > from ? { from, to } : null;
      },
    },
    props: {
      decorations(state: EditorState) {
        const range = key.getState(state);
        if (!range) return null;
        const to = Math.min(range.to, state.doc.content.size);
        if (to <= range.from) return null;
        return DecorationSet.create(state.doc, [Decoration.inline(range.from, to, attrs)]);
      },
    },
  });
}

export const revisionKey = new PluginKey<Range | null>('tm-revision');
export const searchHighlightKey = new PluginKey<Range | null>('tm-search-highlight');

export const SEARCH_HIGHLIGHT_COLOUR = '#fef08a';

export const RevisionMark = Extension.create({
  name: 'revisionMark',
  addProseMirrorPlugins: () => [rangePlugin(revisionKey, { class: 'tm-revision-insert' })],
});

export const SearchHighlight = Extension.create({
  name: 'searchHighlight',
  addProseMirrorPlugins: () => [rangePlugin(searchHighlightKey, { style: `background-color: ${SEARCH_HIGHLIGHT_COLOUR}` })],
});

// Left padding on paragraphs outside lists (indent and outdent there move 24 px at a time).
export const ParagraphIndent = Extension.create({
  name: 'paragraphIndent',
  addGlobalAttributes: () => [
    {
      types: ['paragraph'],
      attributes: {
        paddingLeft: {
          default: 0,
          parseHTML: (el: HTMLElement) => parseInt(el.style.paddingLeft, 10) || 0,
          renderHTML: (attrs: { paddingLeft?: number }) => (attrs.paddingLeft ? { style: `padding-left: ${attrs.paddingLeft}px` } : {}),
        },
      },
    },
  ],
});

export interface ExtensionOptions {
  placeholder?: string;
}

export function editorExtensions(options: ExtensionOptions = {}): AnyExtension[] {
  return [
    StarterKit.configure({ link: { openOnClick: false, autolink: true } }),
    TaskList,
    TaskItem.configure({ nested: true }),
    TableKit.configure({ table: { resizable: true } }),
    TextStyleKit,
    Highlight.configure({ multicolor: true }),
    Subscript,
    Superscript,
    TextAlign.configure({ types: ['heading', 'paragraph'] }),
    Image.configure({ allowBase64: true }),
    Placeholder.configure({ placeholder: options.placeholder ?? '' }),
    ParagraphIndent,
    RevisionMark,
    SearchHighlight,
    Markdown,
  ];
}
