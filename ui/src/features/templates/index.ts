export { TemplateDialogs } from './TemplateDialogs';
export { TemplateEngineView } from './TemplateEngineView';
export { publishedTemplateFields, subscribeTemplateFields, TEMPLATE_FIELDS_EVENT, type TemplateFieldsContext } from './engine';
export { TemplateFieldPanel } from './TemplateFieldPanel';
