// The pane itself is loaded lazily by the workbench from './DetailsPane'.
export type { RenderPreview } from './DetailsView';
export { SummaryHost } from './SummaryDialogs';
export {
  arrayBufferToBase64,
  getLatestSummary,
  getManualSummaryHint,
  isManualSummaryHintDisabled,
  listRecognitionResults,
  MANUAL_SUMMARY_HINT_DISABLED_KEY,
  PLACEHOLDER_MODEL_ID,
  setManualSummaryHintDisabled,
  sha256Hex,
  summarizeFile,
  summarizeFileForScenario,
  summarizeFileWithLlm,
  summarizeFolderForScenario,
  triggerReadAfterSummarize,
} from './summaryService';
