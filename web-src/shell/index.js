// The page shell's offered functions.
export { installBootGuards, showBootDiagnostic, rejectionText } from './boot_guard.js';
export { runBootModule, isUsableLiveBundle } from './boot_module.js';
export { isReloadShortcut, installReloadShortcut } from './reload_shortcut.js';
export { installPageGlobals } from './page_globals.js';
export { createWorkbenchState } from './state.js';
export { payloadFields, folderOpened, fileOpened } from './workspace_state.js';
export { startWorkbench, showInitialPayload, initialView, emptyNoticeText, openLocalFile, openLocalFolder } from './startup.js';
export { renderFileList, fileListRows, openTexSource } from './file_list.js';
export { installWindowControls, pressMovesWindow, NO_DRAG_SELECTOR } from './window_controls.js';
