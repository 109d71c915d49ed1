import { lazy } from 'react';

export const AppSettingsDialog = lazy(() => import('./AppSettingsDialog').then((m) => ({ default: m.AppSettingsDialog })));
