// The user's data profile in the core, the per-user storage scope that goes with it, and the first
// load of the workspaces after each profile change.
import { errorText, invokeCommand, type ReplyOf, type ResourcePage, type TemplateLibraryRecord, type WorkspaceRecord } from '../../lib/ipc';
import { confirmDialog } from '../../lib/notices';
import { carryIntoScope, setProfileScope } from '../../lib/storage';

export const PROFILE_CHANGED_EVENT = 'tallowmere-profile-changed';

export const CARRIED_KEYS = [
  'velko.conversations.v1',
  'velko.conversationEvents.v1',
  'velko.aiVendors.v2',
  'velko.aiActiveModels.v1',
  'velko.aiScenarios.v1',
  'velko.aiAgentLoopConfig',
  'velko.ai.summary.readAfterSummarize',
  'velko.ai.summary.manualHintDisabled',
  'velko.aiCapabilityLog.v1',
  'velko.paneWidths.v1',
  'velko.moduleSidebar.expanded',
  'velko.lastActiveWorkspaceId',
  'velko.tabs.v1',
  'velko.tabs.activeId',
  'velko.treeExpandedIds.v1',
  'velko.treeExpandedWorkspaceIds.v1',
  'velko.selectedItemIds.v1',
] as const;

export const DEFAULT_WORKSPACE_NAME = '默认空间';
const DEFAULT_WORKSPACE_DESCRIPTION = '默认个人空间,可改名 / 删除。日常文件统一放这。';
const LEGACY_ICONS = ['📂', '📁', '🏠', 'home', 'team', '👥'];

export function profileKeyOf(userId: string): string {
  return `user-${userId}`;
}

export function dispatchProfileChanged(): void {
  window.dispatchEvent(new CustomEvent(PROFILE_CHANGED_EVENT, { detail: {} }));
}

let sharedFirstLoad: Promise<WorkspaceRecord[]> | undefined;
let firstLoadDone = false;

// The core's reads of the start-up profile, made while the page loaded: what switch_data_profile,
// list_workspaces and one list_resource_children would answer. Asked for once in the page's life;
// the core answers null when they are of another profile or stale, and the commands are asked.
type BootState = NonNullable<ReplyOf<'get_boot_state'>>;
type BootListing = NonNullable<BootState['listing']>;
let bootAsked = false;
let bootWorkspaces: WorkspaceRecord[] | null = null;
let bootListing: BootListing | null = null;

async function takeBootState(profileKey: string): Promise<BootState | null> {
  if (bootAsked) return null;
  bootAsked = true;
  try {
    const boot = await invokeCommand('get_boot_state', { profileKey });
    return boot && boot.profileKey === profileKey ? boot : null;
  } catch {
    return null; // a core without the command: the separate calls answer the same
  }
}

// The first workspace list of the profile, when the boot state holds it; taken once.
function takeBootWorkspaces(): WorkspaceRecord[] | null {
  const list = bootWorkspaces;
  bootWorkspaces = null;
  return list;
}

// The boot state's listing, taken once, when it is the one asked for: the whole root of
// `workspaceId` in one page of `limit`. Whatever the answer, it is gone afterwards, as it could
// be stale later. What the first load of the workspaces may change before it (a default
// workspace made, duplicates removed, icons) leaves the listing of a workspace still there as it was.
export function takeBootListing(workspaceId: string | null, limit: number): ResourcePage | null {
  const listing = bootListing;
  bootListing = null;
  if (!listing || listing.workspaceId !== workspaceId || listing.parentId != null || listing.limit !== limit || listing.page.nextCursor != null) return null;
  return listing.page;
}

function dropWorkspaceCache(): void {
  sharedFirstLoad = undefined;
  firstLoadDone = false;
  bootWorkspaces = null;
  bootListing = null;
}

// Switches the scope and the core's profile to the user. Rejects with the core's text when the
// switch fails; the scope is switched first so every read after it sees the user's settings.
export async function activateUserProfile(userId: string): Promise<{ pendingLegacyAvailable: boolean }> {
  const key = profileKeyOf(userId);
  setProfileScope(key);
  carryIntoScope(CARRIED_KEYS);
  const boot = await takeBootState(key);
  const reply = boot ? boot.switch : await invokeCommand('switch_data_profile', { req: { profileKey: key } });
  dropWorkspaceCache();
  if (boot) {
    bootWorkspaces = boot.workspaces;
    bootListing = boot.listing ?? null;
  }
  dispatchProfileChanged();
  return { pendingLegacyAvailable: Boolean(reply?.pendingLegacyAvailable) };
}

export async function bindLegacyToCurrentUser(userId: string): Promise<boolean> {
  const reply = await invokeCommand('bind_pending_legacy', { req: { profileKey: profileKeyOf(userId) } });
  if (reply?.moved) {
    dropWorkspaceCache();
    dispatchProfileChanged();
  }
  return Boolean(reply?.moved);
}

// Asks whether the files staged before any profile existed belong to this user.
export async function offerLegacyBinding(userId: string, loginName: string): Promise<void> {
  const yes = await confirmDialog(
    `检测到本机有较早版本留下的文件。\n\n是否将这些文件绑定到当前账户「${loginName}」？\n\n（仅可执行一次）`,
    { title: '绑定本机已有文件', kind: 'info' },
  );
  if (!yes) return;
  try {
    await bindLegacyToCurrentUser(userId);
  } catch (error) {
    console.warn('[profile] bind_pending_legacy failed:', errorText(error));
  }
}

export async function deactivateUserProfile(endPlatformSession?: () => Promise<void>): Promise<void> {
  setProfileScope('local');
  try {
    await invokeCommand('unload_data_profile');
  } catch (error) {
    console.warn('[profile] unload_data_profile failed:', errorText(error));
  }
  try {
    await endPlatformSession?.();
  } catch {
    // the platform session ends on a best-effort basis
  }
  dropWorkspaceCache();
  dispatchProfileChanged();
}

function isDefaultPersonal(w: WorkspaceRecord): boolean {
  return w.type === 'personal' && w.name === DEFAULT_WORKSPACE_NAME;
}

function topLevelCount(w: WorkspaceRecord): number {
  return Array.isArray(w.children) ? w.children.length : 0;
}

async function createDefault(withDescription: boolean): Promise<void> {
  await invokeCommand('create_workspace', {
    params: {
      name: DEFAULT_WORKSPACE_NAME,
      type: 'personal',
      icon: 'folder',
      locked: false,
      ...(withDescription ? { description: DEFAULT_WORKSPACE_DESCRIPTION } : {}),
    },
  });
}

// The first load after a profile change: creates the default workspace in an empty profile,
// removes duplicate default workspaces and rewrites legacy icons, each step best-effort.
async function firstLoad(): Promise<WorkspaceRecord[]> {
  let list = takeBootWorkspaces() ?? (await invokeCommand('list_workspaces'));
  if (list.length === 0) {
    try {
      await createDefault(false);
    } catch (error) {
      console.warn('[workspaceService] 创建默认空间失败:', errorText(error));
    }
    return invokeCommand('list_workspaces');
  }
  const defaults = list.filter(isDefaultPersonal);
  if (defaults.length >= 2) {
    const keep = [...defaults].sort((a, b) => topLevelCount(b) - topLevelCount(a) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))[0];
    for (const w of defaults) {
      if (w.id === keep.id) continue;
      try {
        await invokeCommand('delete_workspace', { workspaceId: w.id });
      } catch (error) {
        console.warn('[workspaceService] 删除重复空间失败,跳过:', errorText(error));
      }
    }
    list = await invokeCommand('list_workspaces');
  }
  const legacy = list.filter((w) => LEGACY_ICONS.includes(w.icon ?? ''));
  if (legacy.length > 0) {
    for (const w of legacy) {
      try {
        await invokeCommand('update_workspace', { params: { workspaceId: w.id, icon: 'folder' } });
      } catch (error) {
        console.warn('[workspaceService] 图标迁移失败,跳过:', errorText(error));
      }
    }
    list = await invokeCommand('list_workspaces');
  }
  return list;
}

function listWorkspacesOnce(): Promise<WorkspaceRecord[]> {
  if (firstLoadDone) return invokeCommand('list_workspaces');
  sharedFirstLoad ??= firstLoad().then(
    (list) => {
      firstLoadDone = true;
      return list;
    },
    (error) => {
      sharedFirstLoad = undefined;
      throw error;
    },
  );
  return sharedFirstLoad;
}

// An isDefault key (written by earlier versions) is dropped.
export function normaliseWorkspaces(list: Array<WorkspaceRecord & { isDefault?: unknown }>): WorkspaceRecord[] {
  return list.map((w) => {
    const { isDefault: _dropped, ...rest } = w;
    void _dropped;
    const icon = rest.icon ?? '';
    return icon === '' || icon === '\uFFFD' || LEGACY_ICONS.includes(icon) ? { ...rest, icon: 'folder' } : rest;
  });
}

export function chooseActiveWorkspace(
  list: WorkspaceRecord[],
  requested: string | null | undefined,
  current: string | null | undefined,
): string | null {
  if (requested && list.some((w) => w.id === requested)) return requested;
  if (current && list.some((w) => w.id === current)) return current;
  return (list.find((w) => !w.locked) ?? list[0])?.id ?? null;
}

// The workspaces to show; a failure logs and yields an empty list.
export async function loadWorkspaces(): Promise<WorkspaceRecord[]> {
  try {
    let list = await listWorkspacesOnce();
    if (list.length === 0) {
      try {
        await createDefault(true);
      } catch (error) {
        console.warn(`[workspaces] 创建「${DEFAULT_WORKSPACE_NAME}」失败:`, errorText(error));
      }
      try {
        list = await invokeCommand('list_workspaces');
      } catch (error) {
        console.warn(`[workspaces] 创建「${DEFAULT_WORKSPACE_NAME}」后重新读取失败:`, errorText(error));
      }
    }
    return normaliseWorkspaces(Array.isArray(list) ? list : []);
  } catch (error) {
    console.error('加载工作空间失败:', errorText(error));
    return [];
  }
}

export async function loadTemplateLibraries(): Promise<TemplateLibraryRecord[]> {
  try {
    const list = await invokeCommand('list_template_libraries');
    return Array.isArray(list) ? list : [];
  } catch (error) {
    console.warn('[templateLibraries] 加载模板库失败:', errorText(error));
    return [];
  }
}
