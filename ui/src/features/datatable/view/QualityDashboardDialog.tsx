// "抽取质量与自动应用": the table's extraction quality, the gold calibration and the automatic-apply
// settings.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../../lib/ipc';
import { showToast } from '../../../lib/notices';
import { Modal } from '../../../lib/ui';
import type { AutoApplySettings } from '../drafts/auto_apply';
import { loadDashboard, percent, readCalibration, saveSettings, settingsRefusal, type DashboardData } from './qualityDashboard';

const NUMBER_SETTINGS: Array<{ key: keyof AutoApplySettings; label: string; step: number }> = [
  { key: 'rolloutPercentage', label: '灰度比例(%)', step: 1 },
  { key: 'minCalibratedConfidence', label: '最低校准置信度', step: 0.01 },
  { key: 'minGoldSamples', label: '最少金标字段样本', step: 1 },
  { key: 'minBucketSamples', label: '分桶最少样本', step: 1 },
  { key: 'maxObservedErrorRate', label: '最大观测误差率', step: 0.01 },
];

export function QualityDashboardDialog(props: { workspaceId: string; dataTableResourceId: string; onClose: () => void }) {
  const [data, setData] = useState<DashboardData | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [settings, setSettings] = useState<AutoApplySettings | null>(null);
  const [saving, setSaving] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    loadDashboard(props.workspaceId, props.dataTableResourceId).then(
      (d) => {
        if (!live) return;
        setData(d);
        setSettings(d.settings);
      },
      (error) => live && setLoadError(errorText(error)),
    );
    return () => {
      live = false;
    };
  }, [props.workspaceId, props.dataTableResourceId]);

  const importCalibration = async (file: File) => {
    try {
      const report = readCalibration(await file.text());
      setSettings((s) => (s ? { ...s, calibration: report } : s));
      showToast(`已载入 ${report.goldCaseCount} 个金标文件、${report.goldSampleCount} 个字段样本`, 'success');
    } catch (error) {
      showToast(errorText(error), 'error');
    }
  };

  const save = async () => {
    if (!data || !settings) return;
    const refusal = settingsRefusal(settings);
    if (refusal) return showToast(refusal, 'warning');
    setSaving(true);
    try {
      await saveSettings(props.dataTableResourceId, data.profile, settings);
      showToast('P3 校准与灰度策略已保存到当前数据表', 'success');
    } catch (error) {
      showToast(`策略保存失败：${errorText(error)}`, 'error');
    } finally {
      setSaving(false);
    }
  };

  const m = data?.metrics;
  const calibration = settings?.calibration;
  return (
    <Modal title="抽取质量与自动应用" onClose={props.onClose} width={720} testId="dt-quality">
      {loadError && <div className="tm-error-text">{loadError}</div>}
      {!m && !loadError && <div className="tm-muted">加载中...</div>}
      {m && settings && (
        <>
          <div className="dt-cards">
            <Card label="确认触发率" value={percent(m.confirmationRate)} note={`${m.requests} / ${m.runs} 次抽取`} />
            <Card label="规则复用率" value={percent(m.mappingReuseRate)} note={`${m.reusedMappings} / ${m.confirmedMappings} 条已确认规则`} />
            <Card label="观测修改率" value={percent(m.correctionRate)} note={`修改 ${m.edited} · 排除 ${m.rejected} / 已审 ${m.reviewed}`} />
            <Card label="金标误写率" value={calibration ? percent(1 - calibration.overallAccuracy) : '未校准'} note={calibration ? `${calibration.goldSampleCount} 个字段样本` : ''} />
            <Card label="自动应用" value={settings.enabled ? `${settings.rolloutPercentage}%` : '未开启'} note={`已自动应用 ${m.autoApplied} 项`} />
          </div>
          <div className="tm-muted tm-small">
            候选 {m.candidates} · 已审 {m.reviewed} · 接受 {m.accepted} · 仅本次接受 {m.acceptedOnce} · 排除 {m.rejected} · 观测排除率 {percent(m.rejectionRate)} · 成功抽取 {m.succeededRuns} · 含警告 {m.warningRuns}
          </div>
          <h4>金标校准</h4>
          <button type="button" className="tm-button" onClick={() => fileInput.current?.click()}>
            导入校准报告
          </button>
          <input
            ref={fileInput}
            type="file"
            accept=".json"
            hidden
            onChange={(e) => {
              const file = e.target.files?.[0];
              e.target.value = '';
              if (file) void importCalibration(file);
            }}
          />
          <h4>灰度自动应用</h4>
          <label className="tm-check">
            <input type="checkbox" checked={settings.enabled} onChange={(e) => setSettings({ ...settings, enabled: e.target.checked })} />
            开启自动应用
          </label>
          {NUMBER_SETTINGS.map((n) => (
            <label key={n.key} className="dt-setting">
              {n.label}
              <input
                type="number"
                className="tm-input"
                step={n.step}
                value={settings[n.key] as number}
                onChange={(e) => {
                  const v = Number(e.target.value);
                  if (Number.isFinite(v)) setSettings({ ...settings, [n.key]: v });
                }}
              />
            </label>
          ))}
          <div className="tm-row">
            <button type="button" className="tm-button tm-primary" disabled={saving} onClick={() => void save()}>
              {saving ? '保存中...' : '保存策略'}
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}

function Card(props: { label: string; value: string; note: string }) {
  return (
    <div className="dt-card">
      <div className="tm-muted tm-small">{props.label}</div>
      <div className="dt-card-value">{props.value}</div>
      <div className="tm-muted tm-small">{props.note}</div>
    </div>
  );
}
