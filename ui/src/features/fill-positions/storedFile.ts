// The stored file a model-given workspace path names: the office tool reads that file, never a
// path of the computer the model wrote.

import { isFailure } from '../assistant/tools/located';
import { locateOfficeNode, officeFileOf } from '../assistant/tools/office_files';

export interface StoredFile {
  file: string;
  resourceId: string;
}

/** The path's stored file and its resource; rejects with the path's refusal or "not found" text. */
export async function storedFile(workspaceId: string, raw: string): Promise<StoredFile> {
  const at = await locateOfficeNode(workspaceId, raw);
  if (isFailure(at)) throw new Error(at.error);
  const f = await officeFileOf(workspaceId, at, false);
  return { file: f.file, resourceId: f.node.id };
}
