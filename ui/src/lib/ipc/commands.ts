// The core's commands as the interface calls them: each command's arguments and its reply. Both
// are written at build time from the core's command table (./generated/core_commands.ts, by
// tools/cmdtypes), so a command or argument key the core does not know, or a reply member it does
// not write, fails the type check. A reply the core writes by hand is `unknown` there; the few of
// those the interface reads are typed in HandWrittenReplies below.
import type {
  CoreCommandArgs,
  CoreCommandReplies,
  ExpandedPathReply,
  ExportReportReply,
  FileDataTableSummaryReply,
  PagedItemsReply,
  ResourceNodeReply,
  TemplateLibraryRecordReply,
  VendorKeyStatusReply,
  VersionCheckInvokeResponseReply,
  WorkspaceRecordReply,
} from './generated/core_commands';

// The records the interface names, as the core writes them.
export type ResourceNode = ResourceNodeReply;
export type ResourcePage = PagedItemsReply;
export type WorkspaceRecord = WorkspaceRecordReply;
export type TemplateLibraryRecord = TemplateLibraryRecordReply;
export type ExpandedPath = ExpandedPathReply;
export type FileDataTableSummary = FileDataTableSummaryReply;
export type ExportReport = ExportReportReply;
export type VersionCheckResult = VersionCheckInvokeResponseReply;
// A vendor key as the core reports it: never the key, only whether there is one and its mask.
export type VendorKeyStatus = VendorKeyStatusReply;

export interface ExportProgress {
  phase: string;
  completed: number;
  total: number;
  currentPath: string;
}

export type CommandName = keyof CoreCommandArgs;
export type ArgsOf<K extends CommandName> = CoreCommandArgs[K];

// Replies the core writes by hand (the generated table says `unknown`) that the interface reads.
interface HandWrittenReplies {
  list_workspaces: WorkspaceRecord[];
}

export type ReplyOf<K extends CommandName> = K extends keyof HandWrittenReplies ? HandWrittenReplies[K] : CoreCommandReplies[K];

// An entry of HandWrittenReplies whose command the core no longer has, or whose reply it now
// describes, fails the type check here: the generated reply is the one that counts.
type Never<T extends never> = T;
type Described = { [K in keyof HandWrittenReplies]: K extends CommandName ? (unknown extends CoreCommandReplies[K] ? never : K) : K }[keyof HandWrittenReplies];
export type HandWrittenReplyDescribed = Never<Described>;
