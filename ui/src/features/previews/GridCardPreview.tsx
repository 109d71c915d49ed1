// The preview area of a grid card: the picture or snippet when there is one, else the icon.
import './previews.css';
import { memo, useCallback, useEffect, useState } from 'react';
import type { ResourceNode } from '../../lib/ipc';
import type { CardPreview } from '../explorer';
import { loadCardPicture, rememberedPicture, wantsCardPicture, type CardPicture, type PreviewMemo } from './cards';
import { cardFallbackLabel } from './model';
import { gridJobs } from './queue';

// Drawn again only when its own props change, not on every scroll step of the grid.
export const GridCardPreview = memo(function GridCardPreview(props: { workspaceId: string; node: ResourceNode; memo: PreviewMemo; icon: string }) {
  const { node, memo } = props;
  const [picture, setPicture] = useState<CardPicture | null>(() => rememberedPicture(node, memo));
  const wanted = wantsCardPicture(node);
  useEffect(() => {
    const held = rememberedPicture(node, memo);
    if (held) return setPicture(held);
    if (!wanted) return setPicture({ kind: 'none' });
    setPicture(null);
    const ticket = gridJobs.add(
      () => loadCardPicture(props.workspaceId, node, memo),
      (p) => setPicture(p),
      () => setPicture({ kind: 'none' }),
    );
    return () => ticket.cancel();
    // The node's identity and change time decide; its other fields do not change the picture.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.workspaceId, node.id, node.updatedAt, memo, wanted]);

  if (picture === null) return <div className="tm-card-preview" data-testid="card-loading"><span className="tm-spinner" /></div>;
  if (picture.kind === 'image') {
    return (
      <div className={`tm-card-preview tm-card-thumb${picture.cover ? ' tm-cover' : ''}`}>
        <img src={picture.src} alt="" draggable={false} loading="lazy" decoding="async" data-testid="card-thumbnail" />
        {picture.badge && <span className="tm-card-badge">{picture.badge}</span>}
      </div>
    );
  }
  if (picture.kind === 'text') {
    return (
      <div className="tm-card-preview tm-card-text" data-testid="card-snippet">
        <pre>{picture.snippet || '空文件'}</pre>
        {picture.markdown && <span className="tm-card-badge">MD</span>}
      </div>
    );
  }
  if (node.isDataTable) return <div className="tm-card-preview">{props.icon}</div>;
  const fallback = cardFallbackLabel(node);
  return (
    <div className="tm-card-preview tm-card-icon" data-testid="card-icon">
      <span>{node.type === 'folder' ? props.icon : fallback.icon}</span>
      <span className="tm-card-label">{fallback.label}</span>
    </div>
  );
});

// The grid cards' previews of one folder view: what the cards obtained is kept while it lives.
export function useCardPreviews(): CardPreview {
  const [memo] = useState<PreviewMemo>(() => new Map());
  return useCallback((workspaceId, node, icon) => <GridCardPreview workspaceId={workspaceId} node={node} memo={memo} icon={icon} />, [memo]);
}
