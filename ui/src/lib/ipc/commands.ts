// The core's commands as the interface calls them: each command's arguments and, where the
// interface reads it, its reply. The argument types are written at build time from the core's
// command table (./generated/core_commands.ts, by tools/cmdtypes), so a command or argument key
// the core does not know fails the type check. Replies the interface does not read stay `unknown`.
import type { CoreCommandArgs } from './generated/core_commands';

export type { NoArgs } from './generated/core_commands';

// One file or folder as the catalogue sends it; optional keys are left out when the node lacks them.
export interface ResourceNode {
  id: string;
  name: string;
  type: 'file' | 'folder';
  resourceKind?: string;
  icon?: string;
  mimeType?: string;
  extension?: string;
  updatedAt: string;
  size?: string;
  rawSizeBytes?: number;
  tags?: string[];
  relPath?: string;
  hasChildren?: boolean;
  childCount?: number;
  description?: string;
  children?: ResourceNode[];
  deletedAt?: string;
  isDataTable?: boolean;
}

export interface PagedItems<T> {
  items: T[];
  nextCursor: string | null;
  total: number;
}

export interface WorkspaceRecord {
  id: string;
  name: string;
  type: string;
  icon: string | null;
  description: string | null;
  locked: boolean;
  isDefault?: boolean;
  children?: ResourceNode[];
}

export interface TemplateLibraryRecord {
  id: string;
  name: string;
  icon: string | null;
  description: string | null;
  locked: boolean;
  children?: ResourceNode[];
}

export interface ImportFile {
  fileName: string;
  mimeType: string | null;
  size: number;
  relativePath: string | null;
  bytes: number[];
}

// A path an import passed over, and why ("metadata failed: …", "read failed: …").
export interface SkippedPath {
  path: string;
  reason: string;
}

export interface PathImportReply {
  nodes: ResourceNode[];
  skipped: SkippedPath[];
}

export interface ExpandedPath {
  absPath: string;
  relativePath: string;
}

export interface FileDataTableSummary {
  row_count?: number;
  [key: string]: unknown;
}

export interface ExportReport {
  totalFiles: number;
  copied: number;
  skipped: number;
  renamed: number;
  failed: Array<{ relPath: string; reason: string }>;
  elapsedMs: number;
  targetDir: string;
}

export interface ExportProgress {
  phase: string;
  completed: number;
  total: number;
  currentPath: string;
}

export interface SwitchProfileReply {
  ok: boolean;
  pendingLegacyAvailable: boolean;
}

export interface BindLegacyReply {
  moved: boolean;
}

export interface VersionCheckResult {
  hasUpdate: boolean;
  latestVersion?: string | null;
  downloadUrl?: string | null;
  fileSize?: number | null;
  fileSha256?: string | null;
  fileSignature?: string | null;
  installerKind?: string | null;
  releaseNotes?: string | null;
  decision?: string | null;
  decisionSource?: string | null;
  isForce?: boolean | null;
}

// Commands the interface calls that the core does not build yet. Once the core registers one, its
// generated entry is the one that counts, and the entry here can go.
export interface PendingCommandArgs {
  get_resource_preview: { workspaceId: string; resourceId: string; highFidelity?: boolean };
  init_empty_office_blob: { params: { workspaceId: string; resourceId: string; fileName: string; extension: string } };
  list_file_data_tables: { fileResourceId: string };
  prefetch_folder_previews: { workspaceId: string; folderId: string };
}

type ArgsTable = CoreCommandArgs & Omit<PendingCommandArgs, keyof CoreCommandArgs>;

export type CommandName = keyof ArgsTable;
export type ArgsOf<K extends CommandName> = ArgsTable[K];

// A vendor key as the core reports it: never the key, only whether there is one and its mask.
export interface VendorKeyStatus {
  vendorId: string;
  hasKey: boolean;
  masked: string;
}

// The replies the interface reads.
export interface CommandReplies {
  ai_vendor_key_set: VendorKeyStatus;
  ai_vendor_key_status: VendorKeyStatus[];
  bind_pending_legacy: BindLegacyReply;
  check_for_update: VersionCheckResult;
  create_resource: ResourceNode;
  create_template_library: TemplateLibraryRecord;
  create_workspace: WorkspaceRecord;
  deep_copy_resource: ResourceNode;
  delete_file_data_rows: { deleted_rows?: number; affected_tables?: number };
  download_installer: { path: string; bytes: number; sha256: string };
  expand_paths_recursive: ExpandedPath[];
  export_resources: ExportReport;
  get_data_root: string;
  get_resource_abs_paths_recursive: Array<{ abs_path: string }>;
  get_resource_blob_path: string;
  get_resource_preview: { resourceId: string; mimeType: string | null; previewKind: string | null; previewPath: string | null; thumbnailPath: string | null } | null;
  import_files_from_paths: PathImportReply;
  import_resources: ResourceNode[];
  list_deleted_resources: ResourceNode[];
  list_file_data_tables: FileDataTableSummary[];
  list_resource_children: PagedItems<ResourceNode>;
  list_template_libraries: TemplateLibraryRecord[];
  list_workspaces: WorkspaceRecord[];
  move_resource: ResourceNode;
  read_clipboard_file_paths: string[];
  switch_data_profile: SwitchProfileReply;
  update_resource: ResourceNode;
}

export type ReplyOf<K extends CommandName> = K extends keyof CommandReplies ? CommandReplies[K] : unknown;

// A reply of a command nobody can call fails the type check here.
type Never<T extends never> = T;
export type ReplyWithoutCommand = Never<Exclude<keyof CommandReplies, CommandName>>;
