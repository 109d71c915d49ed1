export {
  PROFILE_CHANGED_EVENT,
  activateUserProfile,
  takeBootListing,
  bindLegacyToCurrentUser,
  chooseActiveWorkspace,
  deactivateUserProfile,
  dispatchProfileChanged,
  loadTemplateLibraries,
  loadWorkspaces,
  offerLegacyBinding,
  profileKeyOf,
  DEFAULT_WORKSPACE_NAME,
} from './profile';
