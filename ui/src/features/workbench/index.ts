export { Workbench, type WorkbenchProps } from './Workbench';
export { toggleFullscreen, setFullscreen, FULLSCREEN_EVENT } from './fullscreen';
