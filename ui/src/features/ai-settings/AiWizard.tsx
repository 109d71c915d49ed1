// "AI 配置向导": the official models tab when a platform address is set, then the video and local
// models tabs; without a platform it opens on the local one (which then holds the agent loop
// parameters). Each local card is a runtime or an OpenAI-compatible endpoint of the user's
// choice ("custom", with its key): fetch the service's models, then bind one per scenario. A
// typed key goes to the core when a model is bound; the page never keeps it.
import { useEffect, useState } from 'react';
import { openInSystemBrowser } from '../../lib/external';
import { Modal, useWindowEvent } from '../../lib/ui';
import {
  addVendor,
  announceConfigChanged,
  BINDABLE_SCENARIOS,
  bindVendorModel,
  clearScenarioBinding,
  findCatalogEntry,
  getScenarioMap,
  listModelsFromVendor,
  listVendors,
  OPEN_WIZARD_EVENT,
  takeFirstRunOffer,
  updateVendor,
  VENDOR_ICONS,
} from './settings';
import { LoopParameters } from './LoopParameters';
import { OfficialModelsTab } from './OfficialModelsTab';
import { chooseOfficialSource } from './platform';
import { VideoModelsTab } from './VideoModelsTab';
import { isLocalMode } from '../../lib/server';
import './wizard.css';

const RUNTIME_CARDS = ['ollama', 'lmstudio', 'llamacpp', 'localai', 'custom'] as const;

// Binds `modelId` of the runtime to the scenario: the stored vendor of the type (made when
// missing), its address, the model, and the key when one was typed. Rejects with the core's text.
export async function bindRuntimeModel(type: string, baseUrl: string, modelId: string, scenarioId: string, typedKey: string): Promise<void> {
  const existing = listVendors().find((v) => v.vendorType === type);
  const vendorId = existing?.id ?? addVendor(type).createdId;
  if (!existing || existing.baseUrl !== baseUrl) await updateVendor(vendorId, { baseUrl });
  await bindVendorModel(vendorId, scenarioId, { id: modelId, category: 'chat', capabilities: ['chat', 'tool-calling'] }, typedKey);
}

function RuntimeCard(props: { type: string; onError: (text: string) => void }) {
  const entry = findCatalogEntry(props.type)!;
  const stored = listVendors().find((v) => v.vendorType === props.type);
  const [baseUrl, setBaseUrl] = useState(stored?.baseUrl ?? entry.defaultBaseUrl);
  const [key, setKey] = useState('');
  const [showKey, setShowKey] = useState(false);
  const [models, setModels] = useState<{ id: string; label?: string }[] | undefined>();
  const [fetching, setFetching] = useState(false);
  const [binding, setBinding] = useState(false);
  const [, setVersion] = useState(0);
  const bindings = getScenarioMap();
  const withKey = props.type === 'custom';

  const fetchModels = async () => {
    if (!baseUrl.trim()) return props.onError('请先填写服务地址');
    setFetching(true);
    try {
      const list = await listModelsFromVendor({ id: stored?.id, vendorType: props.type, baseUrl: baseUrl.trim() }, withKey ? key : '');
      setModels(list);
      props.onError(list.length === 0 ? `${entry.label}: 服务已连接，但未发现已加载的模型。请先在 ${entry.label} 中加载模型。` : '');
    } catch (error) {
      props.onError(`${entry.label}: 无法连接服务 — ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      setFetching(false);
    }
  };

  const choose = async (scenarioId: string, modelId: string) => {
    setBinding(true);
    try {
      if (modelId) await bindRuntimeModel(props.type, baseUrl.trim(), modelId, scenarioId, withKey ? key : '');
      else {
        clearScenarioBinding(scenarioId);
        announceConfigChanged();
      }
      setKey('');
      setVersion((v) => v + 1);
    } catch (error) {
      props.onError(error instanceof Error ? error.message : String(error));
    } finally {
      setBinding(false);
    }
  };

  return (
    <div className="tm-wizard-card" data-testid={`runtime-${props.type}`}>
      <div className="tm-wizard-card-head">
        {VENDOR_ICONS[props.type]} <b>{entry.label}</b> {stored && <span className="tm-badge">✓ 已配置</span>}
      </div>
      <div className="tm-muted">{entry.subtitle}</div>
      <label>
        服务地址
        <input data-testid="base-url" value={baseUrl} placeholder={entry.defaultBaseUrl} onChange={(e) => setBaseUrl(e.target.value)} />
        {!entry.keyRequired && entry.keyUrl && (
          <button type="button" onClick={() => openInSystemBrowser(entry.keyUrl)}>
            安装指南
          </button>
        )}
      </label>
      {withKey && (
        <label>
          API Key
          <input data-testid="api-key" type={showKey ? 'text' : 'password'} value={key} placeholder="sk-…" autoComplete="off" onChange={(e) => setKey(e.target.value)} />
          <button type="button" onClick={() => setShowKey(!showKey)}>{showKey ? '隐藏' : '显示'}</button>
        </label>
      )}
      <button type="button" data-testid="fetch-models" disabled={fetching} onClick={() => void fetchModels()}>
        {fetching ? '拉取中...' : models ? `↻ 重新拉取 (已发现 ${models.length} 个模型)` : '↻ 拉取模型列表'}
      </button>
      {models && models.length > 0 && (
        <details open>
          <summary>▶ 场景绑定{binding ? ' · 绑定中...' : ''}</summary>
          {BINDABLE_SCENARIOS.map(({ id, label, icon, description }) => {
            const bound = bindings[id];
            const mine = bound && bound.vendorId === stored?.id ? bound.modelId : '';
            return (
              <div key={id} className="tm-wizard-binding">
                <span title={description}>{icon} {label}</span>
                <select data-testid={`bind-${id}`} value={mine} disabled={binding} onChange={(e) => void choose(id, e.target.value)}>
                  <option value="">— 不绑定 —</option>
                  {models.map((m) => (
                    <option key={m.id} value={m.id}>{m.label ?? m.id}</option>
                  ))}
                </select>
                {mine && <button type="button" title="解除绑定" onClick={() => void choose(id, '')}>✕</button>}
              </div>
            );
          })}
        </details>
      )}
    </div>
  );
}

const OFFICIAL_TAB = { id: 'official', label: '官方模型', hint: '官方模型免配 Key · 登录即用' } as const;
const TABS = [
  { id: 'video', label: '视频模型', hint: '配置视频生成模型 · 未配置时走官方平台' },
  { id: 'local', label: '本地模型', hint: '配置本地模型框架 · 需先启动本地服务' },
] as const;

type TabId = (typeof TABS)[number]['id'] | typeof OFFICIAL_TAB.id;

// With a platform address the official tab comes first and is selected on opening, which makes
// the platform the model source.
export function AiWizard(props: { onClose: () => void }) {
  const [official] = useState(() => !isLocalMode());
  const tabs = official ? [OFFICIAL_TAB, ...TABS] : TABS;
  const [tab, setTab] = useState<TabId>(official ? 'official' : 'local');
  useEffect(() => {
    if (official) chooseOfficialSource();
  }, [official]);
  const [error, setError] = useState('');
  const close = () => {
    announceConfigChanged();
    props.onClose();
  };
  return (
    <Modal title="AI 配置向导" onClose={close} width={640}>
      <div className="tm-wizard" data-testid="ai-wizard">
        <div className="tm-wizard-tabs" role="tablist">
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              className={tab === t.id ? 'tm-active' : undefined}
              onClick={() => {
                setError('');
                setTab(t.id);
                if (t.id === 'official') chooseOfficialSource();
              }}
            >
              {t.label}
            </button>
          ))}
        </div>
        {error && <div className="tm-wizard-error" data-testid="wizard-error">{error}</div>}
        {tab === 'official' ? (
          <OfficialModelsTab onSignedIn={close} />
        ) : tab === 'video' ? (
          <VideoModelsTab onError={setError} />
        ) : (
          <>
            <h3>配置本地模型</h3>
            <div className="tm-muted">选择一个本地框架或 OpenAI 兼容服务,填入服务地址,拉取模型列表,再把模型绑定到场景。请先确认本地服务已启动。</div>
            {RUNTIME_CARDS.map((type) => (
              <RuntimeCard key={type} type={type} onError={setError} />
            ))}
            {!official && <LoopParameters />}
          </>
        )}
        <div className="tm-muted">{tabs.find((t) => t.id === tab)!.hint}</div>
        <button type="button" className="tm-button tm-primary" data-testid="wizard-done" onClick={close}>完成 ✓</button>
      </div>
    </Modal>
  );
}

// Opens the wizard on the window event the "A" button and the chat panel raise, and once after a
// profile's first sign-in while no model is configured.
export function AiWizardHost(props: { offerFirstRun?: boolean }) {
  const [open, setOpen] = useState(false);
  useWindowEvent(OPEN_WIZARD_EVENT, () => setOpen(true));
  useEffect(() => {
    if (props.offerFirstRun && takeFirstRunOffer()) setOpen(true);
  }, [props.offerFirstRun]);
  return open ? <AiWizard onClose={() => setOpen(false)} /> : null;
}
