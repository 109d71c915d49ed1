// One file's preview by resource id, at full size (a file tab) or medium (the details pane). The
// workspace is the one the explorer holds the resource in, else the folder shown in the centre.
import type { ResourceNode } from '../../lib/ipc';
import { useStore } from '../../lib/store';
import { explorerStore } from '../explorer/store';
import { PreviewBody, usePreviewView } from './FilePreviewTab';

export interface ResourcePreviewProps {
  resourceId: string;
  size: 'full' | 'medium';
}

function locate(resourceId: string): { workspaceId: string; node: ResourceNode } | null {
  const s = explorerStore.state;
  const place = s.index.get(resourceId);
  if (place?.containerId) return { workspaceId: place.containerId, node: place.node };
  const listed = s.centre.items.find((n) => n.id === resourceId);
  if (listed && s.centre.containerId) return { workspaceId: s.centre.containerId, node: listed };
  return null;
}

function Located(props: ResourcePreviewProps & { workspaceId: string; fileName: string }) {
  const view = usePreviewView(props.workspaceId, props.resourceId, props.fileName);
  return (
    <div className={`tm-preview tm-preview-${props.size}`} data-testid="resource-preview" data-view={view?.kind ?? 'loading'}>
      <PreviewBody workspaceId={props.workspaceId} resourceId={props.resourceId} fileName={props.fileName} view={view} size={props.size} />
    </div>
  );
}

export function ResourcePreview(props: ResourcePreviewProps) {
  useStore(explorerStore);
  const found = locate(props.resourceId);
  if (!found || found.node.type !== 'file') return null;
  return <Located key={`${found.workspaceId}:${props.resourceId}`} {...props} workspaceId={found.workspaceId} fileName={found.node.name} />;
}
