export { TemplateDialogs } from './TemplateDialogs';
export { TemplateEngineView } from './TemplateEngineView';
export { publishedTemplateFields, TEMPLATE_FIELDS_EVENT, type TemplateFieldsContext } from './engine';
