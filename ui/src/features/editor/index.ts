export { EditorTab, MarkdownEditor } from './lazy';
export type { EditorTabFile } from './EditorTab';
export type { MarkdownEditorProps, UploadedFile } from './MarkdownEditor';
export * from './bridge';
export { toolLocks } from './locks';
export { catalogueLines, ASSISTANT_COMMAND_CATALOGUE } from './catalogue';
export { level2Headings, type CanvasTodo } from './canvas';
