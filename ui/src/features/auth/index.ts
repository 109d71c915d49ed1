import { lazy } from 'react';
export {
  ACCOUNT_SESSION_CLEARED_EVENT,
  clearAccountSession,
  ensureAiSession,
  getCurrentUser,
  getUserAccessToken,
  logoutAiSession,
  readStoredSession,
  sessionHooks,
  validateAccountSession,
  type UserInfo,
} from './session';
export { initialOf } from './initial';

// Screens that local mode never shows load on first use.
export const SignInScreen = lazy(() => import('./SignInScreen').then((m) => ({ default: m.SignInScreen })));
export const SignInForm = lazy(() => import('./SignInForm').then((m) => ({ default: m.SignInForm })));
export const UserMenu = lazy(() => import('./UserMenu').then((m) => ({ default: m.UserMenu })));
