// The PDF writer, loaded on its first use: it is a large part of the interface's script, and the
// workbench's first frame needs none of it.
export const pdfLib = () => import('pdf-lib');
