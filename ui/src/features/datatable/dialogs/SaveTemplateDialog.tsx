// The "save as template" dialog of data tables and folders: a name, an optional description and
// the save footer; what is saved, and what the dialog explains, belong to its user.
import { useState, type ReactNode } from 'react';
import { Modal } from '../../../lib/ui';
import { TEMPLATE_DESCRIPTION_MAX, TEMPLATE_NAME_MAX } from './dataTableTemplates';

export function SaveTemplateDialog(props: {
  title: string;
  initialName?: string;
  namePlaceholder: string;
  descriptionPlaceholder: string;
  // Saves the typed texts and closes the dialog, or tells the user why not; the button shows
  // "保存中..." until it settles.
  onSave: (name: string, description: string) => Promise<void>;
  onClose: () => void;
  children?: ReactNode;
}) {
  const [name, setName] = useState(props.initialName ?? '');
  const [description, setDescription] = useState('');
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    try {
      await props.onSave(name, description);
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal
      title={props.title}
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="tm-button" onClick={props.onClose}>取消</button>
          <button type="button" className="tm-button tm-primary" disabled={saving} onClick={() => void save()}>{saving ? '保存中...' : '保存'}</button>
        </>
      }
    >
      <label className="tm-field">
        模板名称 *
        <input className="tm-input" autoFocus maxLength={TEMPLATE_NAME_MAX} placeholder={props.namePlaceholder} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="tm-field">
        模板描述(可选)
        <textarea className="tm-input" rows={3} maxLength={TEMPLATE_DESCRIPTION_MAX} placeholder={props.descriptionPlaceholder} value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      {props.children}
    </Modal>
  );
}
