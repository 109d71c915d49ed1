// The profile boot for a user: the core's profile, the legacy question, the tabs and workspaces.
import type { TemplateLibraryRecord, WorkspaceRecord } from '../../lib/ipc';
import { readScopedText } from '../../lib/storage';
import type { UserInfo } from '../auth';
import { explorerStore, PAGE_SIZE, ROOT_FOLDER_TITLE } from '../explorer';
import { activateUserProfile, chooseActiveWorkspace, loadTemplateLibraries, loadWorkspaces, offerLegacyBinding, takeBootListing } from '../profile';
import { tabStore } from '../tabs';

export const LOCAL_USER: UserInfo = { userId: 'local', loginName: '', userName: '本地用户' };

export interface BootResult {
  workspaces: WorkspaceRecord[];
  libraries: TemplateLibraryRecord[];
  activeWorkspaceId: string | null;
}

// Rejects with the core's text when the profile cannot be switched in; everything after that is
// best-effort.
export async function bootProfile(user: UserInfo, onLoadingWorkspaces?: () => void): Promise<BootResult> {
  const { pendingLegacyAvailable } = await activateUserProfile(user.userId);
  if (pendingLegacyAvailable) await offerLegacyBinding(user.userId, user.loginName || user.userName || user.userId);
  const { activeTab } = tabStore.hydrateFromProfile();
  const wanted = activeTab?.workspaceId ?? readScopedText('velko.lastActiveWorkspaceId');
  onLoadingWorkspaces?.();
  // Neither fails (each logs and yields an empty list), and neither needs the other.
  const [workspaces, libraries] = await Promise.all([loadWorkspaces(), loadTemplateLibraries()]);
  const activeWorkspaceId = chooseActiveWorkspace(workspaces, wanted, null);
  // The explorer holds the profile's stored sets and these lists before the workbench mounts, so
  // its first render shows the restored tab's folder.
  explorerStore.readStored();
  explorerStore.seed(workspaces, libraries, activeWorkspaceId);
  // The folder tab the workbench would open in its first render, and the listing of the folder
  // it shows when the core read it ahead: the first render is then the whole workbench.
  const container = explorerStore.container(activeWorkspaceId);
  if (container && tabStore.state.tabs.length === 0) tabStore.ensureFolderTab(container.id, '', container.name || ROOT_FOLDER_TITLE);
  const shown = tabStore.activeTab;
  const listing = takeBootListing(activeWorkspaceId, PAGE_SIZE);
  if (listing && shown?.type === 'folder' && shown.workspaceId === activeWorkspaceId && !shown.folderId) explorerStore.seedCentre(shown.workspaceId, null, listing);
  return { workspaces, libraries, activeWorkspaceId };
}

let early: Promise<BootResult> | undefined;
let earlyDone = false;

// In local mode the boot needs nothing from the screen, so it starts with the scripts; the root
// view then takes its result (or starts a new boot for a retry). Resolves once it has ended,
// well or not.
export function beginLocalBoot(): Promise<void> {
  const boot = (early ??= bootProfile(LOCAL_USER));
  return boot.then(
    () => {
      if (early === boot) earlyDone = true;
    },
    () => {},
  );
}

// Whether the early boot has ended well and is not taken yet: the root view then starts on the
// workbench, without a loading view drawn before it.
export function earlyLocalBootDone(): boolean {
  return earlyDone;
}

export function takeEarlyLocalBoot(): Promise<BootResult> {
  const boot = early ?? bootProfile(LOCAL_USER);
  early = undefined;
  earlyDone = false;
  return boot;
}
