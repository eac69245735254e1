// The names the AI area offers the other areas through the feature registry
// (shell/features.js), each provided when the area installs.
// web-src/testing/features.test.mjs holds this list to the provide calls and
// to the names the page calls.
export const OFFERS = Object.freeze([
  'loadAiChatHistory', 'aiDocumentLoaded', 'renderAiThreadList', 'renderAiMessages',
  'refitAiDrawer', 'restoreAiDrawer', 'anyAiJobRunning', 'sendAiRequest', 'aiChatScopeArgs',
  'renderAiAttachBar', 'renderAiMarkdown', 'wireAiMarkdown', 'startAiJobPoller', 'openAiThread',
  'showSidebarAiBox', 'hideSidebarAiBox', 'aiAutoOpen', 'isProjectsHomeOpen', 'toggleProjectsHome',
  'renderProjectsHome', 'recordRecentProjectNamed', 'recordRecentProject', 'openFeedbackForm',
  'closeFeedbackForm',
]);
