// Asks the name a file template is saved under, starting from the proposed one.
import { useState } from 'react';
import { Modal } from '../../lib/ui';

export function NameDialog(props: { proposed: string; onDone: (name: string | null) => void }) {
  const [name, setName] = useState(props.proposed);
  return (
    <Modal
      title="保存模板"
      onClose={() => props.onDone(null)}
      testId="template-name-dialog"
      footer={
        <>
          <button type="button" className="tm-button" onClick={() => props.onDone(null)}>
            取消
          </button>
          <button type="button" className="tm-button tm-primary" disabled={!name.trim()} onClick={() => props.onDone(name)}>
            保存
          </button>
        </>
      }
    >
      <label className="tm-template-field">
        模板名称
        <input className="tm-input" autoFocus value={name} onChange={(e) => setName(e.target.value)} data-testid="template-name" />
      </label>
    </Modal>
  );
}
