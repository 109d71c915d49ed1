// The wizard's video models tab: bind one vendor's video-generation model with its key. Without
// a binding, video generation is left to the official platform. As elsewhere, a typed key goes to
// the core on binding and the page never keeps it, so a card shows only whether a key is stored.
import { useEffect, useState } from 'react';
import { openInSystemBrowser } from '../../lib/external';
import {
  addVendor,
  AI_VENDOR_CATALOG,
  announceConfigChanged,
  bindVendorModel,
  CATALOG_VIDEO_MODELS,
  clearScenarioBinding,
  findCatalogEntry,
  getScenarioMap,
  listVendors,
  VENDOR_ICONS,
  vendorKeyStatus,
} from './settings';

const VIDEO_SCENARIO = 'video-generation';
const HAPPY_HORSE = 'happyhorse';
const LAST_VENDORS = ['google', 'openai', 'anthropic'];

const KEY_PREFIXES: Readonly<Record<string, string>> = { google: 'AIza', minimax: 'eyJh', zhipu: 'a1b2c3' };

export interface VideoVendorCard {
  id: string;
  type: string;
  label: string;
  icon: string;
  models: readonly string[];
}

// HappyHorse first, then every catalogue vendor with video models, the big three last.
export function videoVendorCards(): VideoVendorCard[] {
  const cards: VideoVendorCard[] = [
    { id: HAPPY_HORSE, type: 'qwen', label: '快乐马 HappyHorse', icon: '🐴', models: (CATALOG_VIDEO_MODELS.qwen ?? []).filter((m) => m.startsWith(HAPPY_HORSE)) },
  ];
  const entries = [
    ...AI_VENDOR_CATALOG.filter((e) => !LAST_VENDORS.includes(e.type)),
    ...LAST_VENDORS.map((type) => findCatalogEntry(type)!),
  ];
  for (const entry of entries) {
    const models = (CATALOG_VIDEO_MODELS[entry.type] ?? []).filter((m) => !m.startsWith(HAPPY_HORSE));
    if (models.length > 0) cards.push({ id: entry.type, type: entry.type, label: entry.label, icon: VENDOR_ICONS[entry.type] ?? '', models });
  }
  return cards;
}

// Binds the vendor's video model to video generation: the stored vendor of the type (made when
// missing), the typed key, the model. Rejects with the tab's texts or the core's.
export async function bindVideoModel(type: string, modelId: string, typedKey: string, keyStored: boolean): Promise<void> {
  const key = typedKey.trim();
  if (findCatalogEntry(type)?.keyRequired !== false && !key && !keyStored) throw new Error('请填写 API Key');
  if (!modelId) throw new Error('请选择模型');
  let vendorId = listVendors().find((v) => v.vendorType === type)?.id;
  if (!vendorId) {
    try {
      vendorId = addVendor(type).createdId;
    } catch {
      throw new Error('创建厂商失败');
    }
  }
  await bindVendorModel(vendorId, VIDEO_SCENARIO, { id: modelId, category: 'video', capabilities: ['video-generation'] }, key);
}

export function unbindVideoModel(): void {
  clearScenarioBinding(VIDEO_SCENARIO);
  announceConfigChanged();
}

// The bound vendor and model, when the binding's vendor is still stored.
function currentBinding(): { type: string; modelId: string } | undefined {
  const bound = getScenarioMap()[VIDEO_SCENARIO];
  const vendor = bound && listVendors().find((v) => v.id === bound.vendorId);
  return vendor ? { type: vendor.vendorType, modelId: bound.modelId } : undefined;
}

function useStoredKeys(version: number): ReadonlySet<string> {
  const [types, setTypes] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    const vendors = listVendors();
    if (vendors.length === 0) return;
    let live = true;
    vendorKeyStatus(vendors.map((v) => v.id))
      .then((list) => {
        const withKey = new Set(list.filter((s) => s.hasKey).map((s) => s.vendorId));
        if (live) setTypes(new Set(vendors.filter((v) => withKey.has(v.id)).map((v) => v.vendorType)));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [version]);
  return types;
}

function VendorCard(props: {
  card: VideoVendorCard;
  keyStored: boolean;
  boundModel: string | undefined;
  onBound: () => void;
  onError: (text: string) => void;
}) {
  const { card, boundModel } = props;
  const [key, setKey] = useState('');
  const [showKey, setShowKey] = useState(false);
  const [model, setModel] = useState(boundModel ?? card.models[0] ?? '');
  const [binding, setBinding] = useState(false);
  const keyRequired = findCatalogEntry(card.type)?.keyRequired !== false;
  const bind = async () => {
    setBinding(true);
    try {
      await bindVideoModel(card.type, model, key, props.keyStored);
      setKey('');
      props.onError('');
      props.onBound();
    } catch (error) {
      props.onError(error instanceof Error ? error.message : String(error));
    } finally {
      setBinding(false);
    }
  };
  return (
    <div className="tm-wizard-card" data-testid={`video-${card.id}`}>
      <div className="tm-wizard-card-head">
        {card.icon} <b>{card.label}</b>
        {props.keyStored && <span className="tm-badge">✓ 已配 Key</span>}
        {boundModel && <span className="tm-badge">使用中</span>}
      </div>
      <div className="tm-muted">可用模型: {card.models.join(' / ')}</div>
      <label>
        API Key
        <input
          data-testid="api-key"
          type={showKey ? 'text' : 'password'}
          value={key}
          placeholder={`${KEY_PREFIXES[card.type] ?? 'sk-'}…`}
          autoComplete="off"
          onChange={(e) => setKey(e.target.value)}
        />
        <button type="button" onClick={() => setShowKey(!showKey)}>{showKey ? '隐藏' : '显示'}</button>
        {findCatalogEntry(card.type)?.keyUrl && (
          <button type="button" onClick={() => openInSystemBrowser(findCatalogEntry(card.type)!.keyUrl)}>
            获取 Key
          </button>
        )}
      </label>
      <label>
        选择模型
        <select data-testid="video-model" value={model} onChange={(e) => setModel(e.target.value)}>
          {card.models.map((m) => (
            <option key={m} value={m}>{m}</option>
          ))}
        </select>
      </label>
      <button
        type="button"
        data-testid="bind-video"
        disabled={binding || (keyRequired && !key.trim() && !props.keyStored)}
        onClick={() => void bind()}
      >
        {binding ? '绑定中...' : boundModel ? '重新绑定' : '绑定此模型'}
      </button>
    </div>
  );
}

export function VideoModelsTab(props: { onError: (text: string) => void }) {
  const [version, setVersion] = useState(0);
  const storedKeys = useStoredKeys(version);
  const bound = currentBinding();
  const cards = videoVendorCards();
  const boundCard = bound && cards.find((c) => c.type === bound.type && c.models.includes(bound.modelId));
  const refresh = () => setVersion((v) => v + 1);
  return (
    <>
      <div className="tm-wizard-card" data-testid="video-current">
        <b>当前视频模型</b>
        {bound ? (
          <div>
            {boundCard?.icon ?? VENDOR_ICONS[bound.type]} {boundCard?.label ?? findCatalogEntry(bound.type)?.label} · {bound.modelId} · 已绑定{' '}
            <button
              type="button"
              className="tm-link"
              onClick={() => {
                unbindVideoModel();
                refresh();
              }}
            >
              解除绑定
            </button>
          </div>
        ) : (
          <div className="tm-muted">未配置自备视频模型，将使用官方平台视频模型(tm-wan-video)</div>
        )}
      </div>
      <h3>配置视频模型</h3>
      <div className="tm-muted">选择厂商并填入 API Key，即可使用该厂商的视频生成模型。 未配置时默认走官方平台视频模型。</div>
      {cards.map((card) => (
        <VendorCard
          key={`${card.id}-${version}`}
          card={card}
          keyStored={storedKeys.has(card.type)}
          boundModel={boundCard === card ? bound?.modelId : undefined}
          onBound={refresh}
          onError={props.onError}
        />
      ))}
    </>
  );
}
