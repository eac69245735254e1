// The names the AI set-up area offers the other areas through the feature registry
// (shell/features.js), each provided when the area installs.
// web-src/testing/features.test.mjs holds this list to the provide calls and
// to the names the page calls.
export const OFFERS = Object.freeze([
  'openAiSettingsDialog', 'closeAiSettingsDialog', 'applyAiSettingsView', 'applyProviderVisibility',
  'refreshEnginePills', 'renderAgyModelSelect', 'loadAgyModels', 'ensureCliSignedIn',
  'showSetupFailure', 'refreshAgyInstallRow', 'renderAgyInstallStatus', 'loadAiQuota',
  'renderQuotaDisplays', 'loadAiUsageStats', 'renderAiUsageStats', 'builtinAgyModels',
]);
