// "去重": the fields to compare rows by; after a confirmation the later rows of each group of equal
// rows are deleted and the table saved.
import { useState } from 'react';
import { confirmDialog, showAlert, showToast } from '../../../lib/notices';
import { Modal } from '../../../lib/ui';
import { findDuplicateRows } from './gridRules';
import type { TableSession } from './tableSession';

export function DedupeDialog(props: { session: TableSession; onClose: () => void }) {
  const { session } = props;
  const fields = session.fields;
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const run = async () => {
    const rows = session.state.rows;
    if (rows.length === 0) return showAlert('数据未加载,无法去重');
    if (chosen.size === 0) return showAlert('请至少选择一个字段进行去重');
    const cols = [...chosen].sort((a, b) => a - b);
    const names = cols.map((c) => fields[c].name).join('、');
    const duplicates = findDuplicateRows(rows.map((r) => r.cells), cols);
    if (duplicates.length === 0) return showAlert(`未发现重复行(按字段: ${names})`);
    const ok = await confirmDialog(
      `按字段【${names}】检测到 ${duplicates.length} 行重复数据。\n将保留每组的首次出现行,删除后续重复行。\n\n确定要去重吗?`,
      { title: '确认去重', kind: 'warning' },
    );
    if (!ok) return;
    props.onClose();
    session.deleteRows(duplicates.map((i) => rows[i].id));
    if (await session.save()) showToast(`已去除 ${duplicates.length} 行重复数据`, 'success');
    else showToast('去重结果尚未保存，请检查保存失败提示后重试', 'warning');
  };
  return (
    <Modal
      title="🔍 去重"
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="tm-button" onClick={props.onClose}>取消</button>
          <button type="button" className="tm-button tm-primary" onClick={() => void run()}>去重</button>
        </>
      }
    >
      <div>选择用于去重比对的字段:</div>
      {fields.map((f, c) => (
        <label key={c} className="tm-check">
          <input
            type="checkbox"
            checked={chosen.has(c)}
            onChange={() => {
              const next = new Set(chosen);
              if (next.has(c)) next.delete(c);
              else next.add(c);
              setChosen(next);
            }}
          />
          {f.name}
        </label>
      ))}
    </Modal>
  );
}
