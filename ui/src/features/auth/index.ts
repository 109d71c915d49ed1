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
export { SignInScreen } from './SignInScreen';
export { SignInForm } from './SignInForm';
export { UserMenu, initialOf } from './UserMenu';
