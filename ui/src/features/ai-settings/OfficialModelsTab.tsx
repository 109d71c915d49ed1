// The official models tab: signed in, the user's card, the agent loop parameters and the
// platform's capability switches; signed out, the registration form (success closes the wizard).
import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { initialOf, readStoredSession, SignInForm, type UserInfo } from '../auth';
import {
  clearCapabilitiesCache,
  fetchUserCapabilities,
  getCapabilitiesByGroup,
  resetAllSkipPrompts,
  setCapabilitiesFromCatalog,
  setCapabilitiesFromUserList,
  switchCapability,
  upsertCapability,
  type CapabilitySwitch,
} from './capabilities';
import { LoopParameters } from './LoopParameters';
import { readCapabilityCatalog, refreshOfficialCatalogs } from './platform';

const SHOWN_GROUPS: readonly (readonly [string, string, string])[] = [
  ['recognition', '识别', '把图片/语音/视频中的内容转成可处理的结构化信息'],
  ['generation', '生成', '由 AI 生成新的内容(图片/语音/视频/音乐/代码)'],
];

const errorMessage = (e: unknown, fallback: string) => (e instanceof Error && e.message) || fallback;

// Rebuilds the switches from a fresh capability catalogue and the user's saved choices; without
// a catalogue, from the user's list alone. Rejects with the server's failure.
export async function loadCapabilitySwitches(): Promise<void> {
  const [fresh, saved] = await Promise.all([refreshOfficialCatalogs({ force: true }), fetchUserCapabilities()]);
  const catalog = fresh.capabilities ?? readCapabilityCatalog();
  if (catalog && catalog.capabilities.length > 0) {
    clearCapabilitiesCache();
    setCapabilitiesFromCatalog(catalog.capabilities, Object.fromEntries(saved.map((u) => [u.code, u.enabled])));
  } else setCapabilitiesFromUserList(saved);
}

function CapabilityCard(props: { item: CapabilitySwitch; onToggle: (item: CapabilitySwitch) => void }) {
  const { item } = props;
  if (item.isCore)
    return (
      <div className="tm-capability-card tm-locked" aria-label={`${item.displayName} — 系统必备(不可关闭)`} data-testid={`capability-${item.code}`}>
        <b>{item.displayName}</b> <span>✓ 必备</span>
      </div>
    );
  return (
    <button
      type="button"
      role="switch"
      aria-checked={item.enabled}
      className="tm-capability-card"
      data-testid={`capability-${item.code}`}
      onClick={() => props.onToggle(item)}
    >
      <b>{item.displayName}</b> <span>{item.enabled ? '已启用' : '未启用'}</span> <span className="tm-muted">{item.code}</span>
    </button>
  );
}

export function CapabilitySwitches() {
  const [, setVersion] = useState(0);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [restored, setRestored] = useState(false);
  const alive = useRef(true);
  const rerender = () => setVersion((v) => v + 1);

  const load = useCallback(async () => {
    setLoading(true);
    setError('');
    try {
      await loadCapabilitySwitches();
    } catch (e) {
      if (alive.current) setError(errorMessage(e, '加载能力配置失败'));
    } finally {
      if (alive.current) {
        setLoading(false);
        rerender();
      }
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  // Flips at once; a failed save shows its message and flips back.
  const toggle = async (item: CapabilitySwitch) => {
    const next = !item.enabled;
    upsertCapability(item.code, next);
    setError('');
    rerender();
    try {
      await switchCapability(item.code, next);
    } catch (e) {
      upsertCapability(item.code, item.enabled);
      if (alive.current) setError(errorMessage(e, '保存失败'));
    }
    if (alive.current) rerender();
  };

  const groups = getCapabilitiesByGroup();
  const layered = ['basic', 'recognition', 'generation'].some((g) => groups.has(g));
  const shown: (readonly [string, string, string])[] = layered
    ? SHOWN_GROUPS.filter(([g]) => groups.has(g))
    : [...groups.keys()].map((g) => [g, g, ''] as const);
  const empty = groups.size === 0;

  return (
    <div className="tm-capabilities" data-testid="capability-switches">
      <div className="tm-wizard-card-head">
        <b>官方能力开关</b>
        <button type="button" title="刷新" onClick={() => void load()}>↻</button>
      </div>
      <div className="tm-muted">按需开启或关闭特定的 AI 能力。对话/联网搜索等核心能力默认开启不可关闭，识别/生成类能力可自由开关。</div>
      {error && <div className="tm-wizard-error" role="alert">{error}</div>}
      {empty && loading && <div className="tm-muted">加载中...</div>}
      {empty && !loading && !error && <div className="tm-muted">暂无能力配置数据</div>}
      {shown.map(([key, title, subtitle]) => (
        <section key={key} data-testid={`capability-group-${key}`}>
          <h4>{title}</h4>
          {subtitle && <div className="tm-muted">{subtitle}</div>}
          <div className="tm-capability-grid">
            {(groups.get(key) ?? []).map((item) => (
              <CapabilityCard key={item.code} item={item} onToggle={(i) => void toggle(i)} />
            ))}
          </div>
        </section>
      ))}
      <div className="tm-capability-reset">
        <b>恢复所有拦截提示</b>
        <div className="tm-muted">如果你之前勾选了某个能力的「不再提示」,开启后该能力关闭时会重新弹窗询问。</div>
        <button
          type="button"
          onClick={() => {
            resetAllSkipPrompts();
            setRestored(true);
            setTimeout(() => alive.current && setRestored(false), 2000);
          }}
        >
          {restored ? '✓ 已恢复' : '恢复提示'}
        </button>
      </div>
    </div>
  );
}

type SessionState = { kind: 'restoring' } | { kind: 'signed-in'; user: UserInfo } | { kind: 'signed-out' };

export function OfficialModelsTab(props: { onSignedIn: () => void }) {
  const [state, setState] = useState<SessionState>({ kind: 'restoring' });
  useEffect(() => {
    let live = true;
    void readStoredSession()
      .catch(() => null)
      .then((s) => live && setState(s ? { kind: 'signed-in', user: s.user } : { kind: 'signed-out' }));
    return () => {
      live = false;
    };
  }, []);
  if (state.kind === 'restoring') return <div className="tm-muted">正在恢复登录状态...</div>;
  if (state.kind === 'signed-out')
    return (
      <Suspense fallback={<div className="tm-muted">加载中...</div>}>
        <SignInForm initialMode="register" onSignedIn={() => props.onSignedIn()} />
      </Suspense>
    );
  const { user } = state;
  return (
    <div data-testid="official-tab">
      <div className="tm-wizard-card tm-user-card">
        <span className="tm-avatar">{initialOf(user)}</span> <b>{user.userName || user.loginName}</b>
        <div>官方模型已就绪</div>
      </div>
      <LoopParameters />
      <CapabilitySwitches />
    </div>
  );
}
