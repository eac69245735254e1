/**
 * `WorkbenchElements`: the page's fixed elements, each looked up once by its
 * id when the page script starts (nothing when the markup lacks it). Every
 * use tolerates a missing entry. Elements that one function alone uses, or
 * that are made later, are looked up where they are used.
 */

export const REGISTERED_IDS = Object.freeze([
  // frame and top bar, restart
  'appShell', 'topbarAutoHideSensor', 'topbarPullTab', 'mainToolbar', 'docTitle', 'statusPill', 'settingsAutoHideTopbarCheck', 'settingsAutoHideSubbarCheck', 'btnRestartApp',
  // modes and panes
  'viewModeSep', 'workspaceModeSelect', 'viewModeGroup', 'btnPaneAi', 'btnPaneCode', 'btnPanePdf', 'workspacePanes', 'aiChatPane', 'editorPane', 'pdfPane', 'paneResizer1', 'paneResizer2', 'btnHidePaneAi', 'btnHidePaneCode', 'btnHidePanePdf', 'topBarPdfSlot', 'topBarPdfSep', 'pdfControlsCluster', 'pdfPaneToolbar', 'pdfUnifiedBar', 'pdfPanePageLabel',
  // sidebar
  'sidebar', 'sidebarResizer', 'tabOutline', 'tabComments', 'tabFiles', 'btnCollapseSidebar', 'panelOutline', 'panelComments', 'panelFiles', 'filesList',
  // settings dialog
  'btnAppSettings', 'appSettingsModal', 'btnCloseAppSettings', 'tabSetWorkspace', 'tabSetAppearance', 'tabSetReading', 'tabSetShortcuts', 'tabSetAi', 'panelSetWorkspace', 'panelSetAppearance', 'panelSetReading', 'panelSetShortcuts', 'panelSetAi', 'appLangSelect', 'appThemeSelect', 'chatFontSizeRange', 'chatFontSizeLabel', 'centeredWideCheck', 'btnReload', 'btnShare', 'btnCollab', 'btnAiSettings',
  // PDF loading and tabs
  'pdfTabBar', 'btnTogglePdfDrawer', 'pdfActiveTabTitle', 'pdfTabCountBadge', 'pdfTabDrawer', 'btnClosePdfDrawer', 'pdfDrawerCountMeta', 'pdfTabList', 'btnPdfTabAdd', 'btnAutoReload',
  // page rendering and navigation
  'viewerWrap', 'pagesColumn', 'pdfHistoryGroup', 'pdfHistorySep', 'btnBack', 'btnForward', 'btnPrevPage', 'btnNextPage', 'pageInput', 'pageTotal', 'btnZoomOut', 'btnZoomIn', 'btnFitWidth', 'zoomLabel', 'btnHoverPreview', 'previewCard', 'previewTitle', 'previewJumpBtn', 'previewViewport', 'previewLoading', 'previewCanvasWrap', 'previewCanvas', 'previewMarker',
  // find in PDF
  'btnPdfFind', 'pdfFindBar', 'pdfFindInput', 'pdfFindCount', 'btnPdfFindCase', 'btnPdfFindPrev', 'btnPdfFindNext', 'btnPdfFindClose',
  // annotations
  'btnAnnotate', 'btnExitAnnotate', 'modeBanner', 'btnSendComments', 'selPill', 'composerCard', 'composerTitle', 'composerPreview', 'composerQuote', 'composerInput', 'composerAttachImgCheck', 'composerAttachImgLabel', 'composerSourceBadge', 'btnComposerClose', 'btnComposerSave', 'btnComposerSend', 'annContextMenu', 'btnAnnCtxDelete', 'btnAnnCtxClearSent', 'btnAnnCtxResend', 'btnAnnCtxView', 'commentsList', 'commentsFooter', 'btnSidebarSendAll', 'btnSidebarAttach', 'btnClearSent', 'sidebarAiBox', 'sidebarAiTitle', 'sidebarAiBody', 'btnCloseSidebarAiBox',
  // code editor
  'cmHost', 'btnTexFind', 'btnCodeCenterWidth', 'btnFontDec', 'btnFontInc', 'btnFontReset', 'fontSizeRange', 'fontSizeLabel', 'editorFontSelect', 'customFontRow', 'editorCustomFontInput', 'editorLineHeightSelect', 'editorWrapCheck',
  // project files
  'codePaneFileLabel', 'texFileSelect', 'btnNewTexFile', 'diskChangeBanner', 'btnReloadDiskTex', 'btnDismissDiskBanner', 'newTexModal', 'btnCloseNewTexModal', 'newTexForm', 'newTexPathInput', 'btnCancelNewTex',
  // compiling and SyncTeX
  'texEngineSelect', 'btnCompile', 'btnToggleLogs', 'compileLogDrawer', 'tabLogProblems', 'tabLogRaw', 'compileSummaryText', 'btnCloseLogDrawer', 'compileLogBody', 'btnSyncForward',
  // proposals and snapshots
  'btnProposals', 'btnTestCompile', 'btnProposeEdit', 'btnTexHistory', 'proposalsModal', 'btnCloseProposalsModal', 'proposalsModalBody', 'proposeModal', 'btnCloseProposeModal', 'proposeAuthorInput', 'proposeNoteInput', 'btnCancelPropose', 'btnSubmitPropose', 'historyModal', 'historyModalTitle', 'btnCloseHistoryModal', 'historyModalBody',
  // AI chat
  'aiPaneStatusLabel', 'aiChatModeBar', 'aiChatModeText', 'aiEffortSelect', 'btnAiQuickReview', 'btnToggleAiDrawer', 'aiActiveThreadTitle', 'btnAiFontDec', 'btnAiFontReset', 'btnAiFontInc', 'btnAiHeadNew', 'btnAiHeadStyle', 'aiThreadDrawer', 'btnCloseAiDrawer', 'btnAiThreadAdd', 'aiProjectScopeBadge', 'aiThreadList', 'btnAiChatSettings', 'btnAiCenterWidth', 'aiChatMessages', 'aiChatAttachBar', 'aiAttachPendingCheck', 'aiAttachPendingLabel', 'aiAttachNotesWrap', 'aiAttachNotesCheck', 'aiAttachNotesLabel', 'aiChatInput', 'btnSendAiChat', 'btnStopAiChat', 'aiQuoteChips', 'aiSelToolbar', 'btnAiSelQuote', 'btnAiSelNote', 'btnAiSelCopy', 'aiNotePopover', 'aiNotePopoverPreview', 'aiNotePopoverInput', 'btnAiNoteCancel', 'btnAiNoteSave', 'btnAiNoteSaveSend',
  // AI settings
  'aiSettingsModal', 'btnCloseAiModal', 'btnCancelAiModal', 'aiSetupBanner', 'btnRescanAllClis', 'aiEnginePills', 'aiProviderSelect', 'aiAgyBox', 'aiAgyStatusBadge', 'aiAgyEffortSelect', 'aiAgyVendorSelect', 'aiAgyModelSelect', 'btnRefreshAgyModels', 'aiAgyAgentModeSelect', 'btnAddAiExtraDir', 'aiExtraDirsList', 'aiAgySubNote', 'aiClaudeCliBox', 'aiClaudeCliStatusBadge', 'aiClaudeCliModelInput', 'aiClaudeCliDetectedRow', 'aiClaudeCliDetectedText', 'btnToggleClaudeCliPath', 'aiClaudeCliPathRow', 'aiClaudeCliPathInput', 'aiCodexCliBox', 'aiCodexCliStatusBadge', 'aiCodexCliModelInput', 'aiCodexCliDetectedRow', 'aiCodexCliDetectedText', 'btnToggleCodexCliPath', 'aiCodexCliPathRow', 'aiCodexCliPathInput', 'aiGeminiCliBox', 'aiGeminiCliStatusBadge', 'aiGeminiCliModelInput', 'aiGeminiCliDetectedRow', 'aiGeminiCliDetectedText', 'btnToggleGeminiCliPath', 'aiGeminiCliPathRow', 'aiGeminiCliPathInput', 'aiCustomCliBox', 'aiCustomCliCmdInput', 'aiCustomCliModelInput', 'aiGeminiFields', 'aiGeminiKeyInput', 'aiGeminiModelInput', 'aiOpenaiFields', 'aiOpenaiKeyInput', 'aiOpenaiBaseUrlInput', 'aiOpenaiModelInput', 'aiAnthropicFields', 'aiAnthropicKeyInput', 'aiAnthropicModelInput', 'aiApplyModeSelect', 'aiSmartContextCheck', 'aiLastRunBox', 'btnCopyAiPromptFallback', 'btnSaveAiSettings', 'btnLaunchAgyLogin', 'aiAgyInstallRow', 'aiAgyInstallText', 'aiAgyInstallBar', 'btnCancelAgyInstall', 'btnLaunchClaudeCliLogin', 'btnLaunchCodexCliLogin', 'btnLaunchGeminiCliLogin',
  // writing styles
  'aiStyleModal', 'btnCloseStyleModal', 'chkStyleSyncExternal', 'styleSyncStatusText', 'btnStyleSyncNow', 'btnStyleNew', 'btnStyleImport', 'styleLocalSkillsBox', 'styleLocalSkillsList', 'styleProfilesList', 'styleEditNameInput', 'styleEditPathLabel', 'stylePolishHintInput', 'btnStyleAiClarify', 'btnStyleAiPolish', 'btnStyleUndoAi', 'btnStyleAiStop', 'styleAiStatus', 'styleClarifyBox', 'styleClarifyIntro', 'btnStyleCloseClarify', 'styleClarifyList', 'btnStyleAskMore', 'btnStyleApplyAnswers', 'styleEditTextarea', 'styleSaveVersionBox', 'styleSaveVersionPrompt', 'btnStyleVerCancel', 'styleNewVerNameInput', 'styleSwitchActiveCheck', 'btnStyleVerOverwrite', 'btnStyleVerKeepOld', 'btnStyleDelete', 'btnStyleOpenInCode', 'btnStyleExport', 'btnCancelStyleModal', 'btnStyleSave',
  // quota
  'btnAiQuotaBadge', 'aiLowQuotaBanner', 'aiQuotaBox', 'btnRefreshAiQuota', 'aiQuotaGroupsList', 'aiUsageStatsBox', 'btnRefreshAiUsageStats', 'btnResetAiUsageStats', 'aiUsageSummaryGrid', 'aiUsageBucketsList',
  // collaboration
  'collabModal', 'btnCloseCollabModal', 'collabTabRoom', 'collabTabJoin', 'collabTabSettings', 'collabPanelRoom', 'collabPanelJoin', 'collabPanelSettings', 'btnStartCollabRoom', 'collabStartHint', 'collabRoomIdleBox', 'collabRoomActiveBox', 'collabConnBadge', 'btnDisconnectCollab', 'collabInviteInput', 'btnCopyCollabInvite', 'collabRoomHint', 'collabPeersList', 'collabJoinUrlInput', 'btnJoinCloneLocal', 'btnJoinBrowserOnly', 'collabJoinStatus', 'collabServerUrlInput', 'collabNameInput', 'collabColorInput', 'collabWasmBaseInput', 'btnSaveCollabSettings',
]);

/**
 * @param {{getElementById(id: string): *}} doc
 * @returns {Readonly<Object<string, (Element|undefined)>>}
 */
export function buildElementRegistry(doc) {
  const els = {};
  for (const id of REGISTERED_IDS) {
    const el = doc.getElementById(id);
    if (el) els[id] = el;
  }
  return Object.freeze(els);
}
