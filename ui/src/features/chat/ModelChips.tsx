// The row "模型:" above the input: the chat scenario's primary model and its fallbacks; the
// conversation keeps the one chosen. Shown only when there are fallbacks; disabled during a run.
import { useMemo, useState } from 'react';
import { useWindowEvent } from '../../lib/ui';
import { AI_CONFIG_CHANGED_EVENT, chatRouteModels } from '../ai-settings/settings';
import { modelChips } from '../assistant/client/model';

export function ModelChips(props: { fallbackModelId?: string; running: boolean; onChoose: (modelId: string | undefined) => void }) {
  const [version, setVersion] = useState(0);
  useWindowEvent(AI_CONFIG_CHANGED_EVENT, () => setVersion((v) => v + 1));
  const route = useMemo(() => chatRouteModels(), [version]);
  const chips = modelChips(route, props.fallbackModelId);
  if (chips.length === 0) return null;
  return (
    <div className="tm-chat-models" data-testid="model-chips">
      <span>模型:</span>
      {chips.map((c) => (
        <button
          key={c.modelId ?? ''}
          type="button"
          title={c.title}
          aria-pressed={c.selected}
          className={c.selected ? 'tm-chat-chip tm-chat-chip-on' : 'tm-chat-chip'}
          disabled={props.running}
          onClick={() => props.onChoose(c.modelId)}
        >
          {c.label}
        </button>
      ))}
    </div>
  );
}
