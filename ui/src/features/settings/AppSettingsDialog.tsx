// The application settings: about and updates, the legacy Office copy flag, the OCR flags and, for
// this build, the address of the account, platform and update server.
import { useEffect, useState } from 'react';
import { APP_VERSION } from '../../lib/app';
import { errorText } from '../../lib/ipc';
import { Modal } from '../../lib/ui';
import { serverBase, setServerBase } from '../../lib/server';
import { readScopedText, readText, removeKey, writeScopedJson, writeScopedText, writeText } from '../../lib/storage';
import { getOcrPreprocess, OCR_PREPROCESS_KEY } from '../ai-settings/settings';
import { deactivateUserProfile } from '../profile';
import { CHECK_STATUS_EVENT, checkStatus, DECISION_LABELS, manualUpdateCheck, tags, type CheckStatus } from '../updates';

const LEGACY_KEEP = 'tallowmere.office.legacyKeep';
const COPYRIGHT = '© Tallowmere';

function Toggle(props: { label: string; badge?: string; help?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="tm-setting">
      <span className="tm-setting-line">
        <input type="checkbox" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
        {props.label}
        {props.badge && <span className="tm-badge">{props.badge}</span>}
      </span>
      {props.help && <span className="tm-help">{props.help}</span>}
    </label>
  );
}

export function AppSettingsDialog(props: { onClose: () => void }) {
  const [beta, setBeta] = useState(() => tags().includes('internal'));
  const [legacyKeep, setLegacyKeep] = useState(() => readScopedText(LEGACY_KEEP) === 'true');
  const [ocr, setOcr] = useState(getOcrPreprocess);
  const [base, setBase] = useState(serverBase);
  const [status, setStatus] = useState<CheckStatus>(checkStatus);
  const [checkLine, setCheckLine] = useState('');
  const [saveLine, setSaveLine] = useState('');

  useEffect(() => {
    const on = (e: Event) => setStatus((e as CustomEvent<CheckStatus>).detail);
    window.addEventListener(CHECK_STATUS_EVENT, on);
    return () => window.removeEventListener(CHECK_STATUS_EVENT, on);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && props.onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props]);

  const flash = (set: (s: string) => void, text: string, ms: number) => {
    set(text);
    setTimeout(() => set(''), ms);
  };

  const check = async () => {
    setCheckLine('正在检查更新…');
    try {
      const r = await manualUpdateCheck();
      if (r?.hasUpdate && r.latestVersion) props.onClose();
      else flash(setCheckLine, `已是最新版本(${APP_VERSION})`, 4000);
    } catch (error) {
      flash(setCheckLine, `检查失败: ${errorText(error)}`, 4000);
    }
  };

  const save = async () => {
    const wasBeta = tags().includes('internal');
    try {
      const kept = tags().filter((t) => t !== 'internal');
      const next = beta ? [...kept, 'internal'] : kept;
      if (next.length === 0) removeKey('tallowmere.update.tags');
      else writeText('tallowmere.update.tags', next.join(','));
      writeText('tallowmere.update.channel', beta ? 'internal' : 'stable');
      writeScopedText(LEGACY_KEEP, legacyKeep ? 'true' : 'false');
      writeScopedJson(OCR_PREPROCESS_KEY, ocr);
      const modeChanged = base.trim() !== serverBase();
      setServerBase(base);
      if (readText('tallowmere.platformBaseUrl') !== (base.trim() || null)) throw new Error('无法写入本地存储');
      flash(setSaveLine, '已保存', 2000);
      if (modeChanged) {
        // Local account or server accounts: the interface starts again in the other mode.
        await deactivateUserProfile();
        window.location.reload();
        return;
      }
      if (beta && !wasBeta && serverBase()) await check();
    } catch (error) {
      setSaveLine(`保存失败: ${errorText(error)}`);
    }
  };

  const last = status.lastCheckedAt ? `最近检查：${new Date(status.lastCheckedAt).toLocaleString()}` : '尚未检查更新';
  return (
    <Modal
      title={
        <>
          应用设置 <span className="tm-muted tm-small">模型本身的配置请到右侧 A 字图标</span>
        </>
      }
      onClose={props.onClose}
      width={560}
      testId="app-settings"
      footer={
        <>
          <span className="tm-muted tm-grow">{saveLine}</span>
          <button type="button" className="tm-button" onClick={props.onClose}>
            取消
          </button>
          <button type="button" className="tm-button tm-primary" onClick={() => void save()}>
            保存
          </button>
        </>
      }
    >
      <section className="tm-section">
        <div className="tm-section-title">关于与更新</div>
        <div>
          当前版本 <b>{APP_VERSION}</b>
        </div>
        <div className="tm-muted">
          {status.isChecking ? '正在检查更新…' : `${last}。启动、前台恢复、网络恢复和登录后会自动检查。`}
          {status.decisionSource && ` 上次命中：${DECISION_LABELS[status.decisionSource] ?? status.decisionSource}`}
        </div>
        <div className="tm-row">
          <button type="button" className="tm-button" onClick={() => void check()} disabled={status.isChecking || !serverBase()}>
            {status.isChecking ? '检查中…' : '检查更新'}
          </button>
          <span className="tm-muted">{checkLine}</span>
        </div>
        <Toggle
          label="接收 beta 抢先体验版"
          badge="需服务器授权"
          help="勾选后本机请求 internal 通道；仅当服务端账户分组已授权时才会获得抢先体验版本。 关闭后下次检查回到稳定通道。"
          checked={beta}
          onChange={setBeta}
        />
        <label className="tm-setting">
          <span className="tm-setting-line">平台地址</span>
          <input
            className="tm-input"
            value={base}
            placeholder="留空则以本地账户运行"
            onChange={(e) => setBase(e.target.value)}
            data-testid="platform-base"
          />
        </label>
        <div className="tm-muted tm-small">{COPYRIGHT}</div>
      </section>
      <section className="tm-section">
        <div className="tm-section-title">Office 文件</div>
        <Toggle
          label="保留旧版 Office 文件副本"
          badge=".doc/.xls/.ppt"
          help="AI 编辑 .doc/.xls/.ppt 旧版文件时,默认直接改成新版 .docx/.xlsx/.pptx(原文件被替换)。 勾选后改为新建新版副本,保留原始旧版文件不动。 设置按用户隔离存储,关闭后恢复默认行为。"
          checked={legacyKeep}
          onChange={setLegacyKeep}
        />
      </section>
      <section className="tm-section">
        <div className="tm-section-title">OCR 识别优化</div>
        <Toggle
          label="自动调正"
          badge="方向分类"
          help="检测文档方向并自动旋转到正向(0/90/180/270°)。适合横向或倒置的拍照件。 纯电子文档/截图保持关闭可省 1-2 秒推理时间。"
          checked={ocr.autoOrient}
          onChange={(v) => setOcr({ ...ocr, autoOrient: v })}
        />
        <Toggle
          label="文档纠偏"
          badge="去弯曲"
          help="矫正弯曲/扭曲的文档(如拍照的书页、卷边纸质件)。 纯平面扫描件保持关闭可省 2-3 秒推理时间。"
          checked={ocr.unwarp}
          onChange={(v) => setOcr({ ...ocr, unwarp: v })}
        />
      </section>
    </Modal>
  );
}
