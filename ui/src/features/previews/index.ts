export { FilePreviewTab } from './FilePreviewTab';
export { ResourcePreview, type ResourcePreviewProps } from './ResourcePreview';
export { useCardPreviews } from './GridCardPreview';
export { getResourcePreview } from './data';
export { prewarmPdfWorker } from './pdfWorker';
export { livePreviewStore, type LivePreviewState } from './livePreview';
export { previewDocument } from './keyBridge';
export type { PreviewMemo } from './cards';
export type { Preview, PreviewKind } from './model';
