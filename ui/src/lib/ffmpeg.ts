// ffmpeg's presence as last checked. The media tools offer themselves only while it is there; the
// workbench checks on start, the installer card after each change, the tools before they need it.
import { invokeCommand } from './ipc';

let ffmpegInstalled = false;

export function isFfmpegInstalled(): boolean {
  return ffmpegInstalled;
}

// Asks the core again; a failed check counts as absent. Never rejects.
export async function refreshFfmpegAvailability(): Promise<boolean> {
  try {
    const reply = await invokeCommand('ffmpeg_check_availability');
    ffmpegInstalled = reply === true;
  } catch {
    ffmpegInstalled = false;
  }
  return ffmpegInstalled;
}
