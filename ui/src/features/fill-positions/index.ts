export * from './types';
export { readDocumentModel, recognizeFillPositions } from './recognize';
export { correctionId, correctionsOf, recordCorrection, pathHash } from './corrections';
export { applyPatchToPositions, loadPatch, newPatch, storePatch } from './patch';
