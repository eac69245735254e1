/**
 * The writing style dialog's markup and style rules, added once when the
 * area installs unless the page's markup already holds the dialog.
 */

export const STYLE_MARKUP = `
<div id="aiStyleModal" class="modal-backdrop" role="dialog" aria-modal="true">
  <div class="modal-card style-card">
    <div class="modal-head"><span data-i18n="style.title">✦ Writing Style Profiles &amp; AI Co-Polish (.md)</span><button id="btnCloseStyleModal" class="btn icon-btn" data-i18n-title="common.close" title="Close">×</button></div>
    <div class="style-sync-bar">
      <label class="set-check" title="Automatically sync active writing styles to global rule files of Antigravity / Claude Code / Codex / Gemini CLI without overwriting your other rules"><input id="chkStyleSyncExternal" type="checkbox" checked><span data-i18n="style.syncAll">🔄 Auto-sync active styles to all local AIs (Antigravity / Claude / Codex / Gemini)</span></label>
      <span id="styleSyncStatusText" class="style-sync-status"></span><span class="set-fill"></span>
      <button id="btnStyleSyncNow" class="btn" data-i18n="style.syncNow">Sync Now</button>
    </div>
    <div class="style-body">
      <div class="style-left">
        <div class="set-row"><span class="set-group-title" data-i18n="style.savedList">Saved Profiles (check to activate)</span></div>
        <div class="set-row"><button id="btnStyleNew" class="btn" data-i18n="style.new">+ New</button><button id="btnStyleImport" class="btn" data-i18n="style.import">📥 Import .md</button></div>
        <div id="styleLocalSkillsBox" class="style-local" style="display:none"><div class="set-desc" data-i18n="style.localDetected">Local writing rules detected (one-click import):</div><div id="styleLocalSkillsList" class="style-local-list"></div></div>
        <div id="styleProfilesList" class="style-profiles"></div>
      </div>
      <div class="style-right">
        <div class="set-row"><input id="styleEditNameInput" class="text-input style-name" type="text" data-i18n-placeholder="style.namePlaceholder" placeholder="Profile title (e.g. Math Writing Principles / Lecture Notes Style)"></div>
        <div class="set-row"><span id="styleEditPathLabel" class="style-path" title="Click to copy .md path"></span></div>
        <div class="style-assist-bar">
          <input id="stylePolishHintInput" class="text-input style-hint" type="text" data-i18n-placeholder="style.hintPlaceholder" placeholder="Optional instructions (e.g. concise tone, keep my item order...)">
          <button id="btnStyleAiClarify" class="btn" data-i18n="style.clarify">💬 AI Clarify</button>
          <button id="btnStyleAiPolish" class="btn primary" data-i18n="style.polish">✨ AI Polish</button>
          <button id="btnStyleUndoAi" class="btn" style="display:none">↩ Undo polish</button>
          <button id="btnStyleAiStop" class="btn" style="display:none" data-i18n="style.stop">■ Stop</button>
        </div>
        <div id="styleAiStatus" class="style-ai-status" style="display:none"></div>
        <div id="styleClarifyBox" class="style-clarify" style="display:none">
          <div class="set-row"><span id="styleClarifyIntro"></span><span class="set-fill"></span><button id="btnStyleCloseClarify" class="btn icon-btn">×</button></div>
          <div id="styleClarifyList" class="style-clarify-list"></div>
          <div class="set-desc" data-i18n="style.clarifyHint">Click candidate chips or type your own answers (skip any item you don't care about)</div>
          <div class="set-row"><button id="btnStyleAskMore" class="btn" data-i18n="style.askMore">↻ Ask More</button><button id="btnStyleApplyAnswers" class="btn primary" data-i18n="style.applyAnswers">✨ Polish with Answers</button></div>
        </div>
        <textarea id="styleEditTextarea" class="style-editor" spellcheck="false" data-i18n-placeholder="style.editorPlaceholder"></textarea>
        <div id="styleSaveVersionBox" class="style-version" style="display:none">
          <div class="set-row"><span id="styleSaveVersionPrompt" data-i18n="style.verPrompt">AI modified an existing profile. Choose how to save:</span><span class="set-fill"></span><button id="btnStyleVerCancel" class="btn icon-btn">×</button></div>
          <div class="set-row"><label for="styleNewVerNameInput" data-i18n="style.newVerName">New Version Name</label><input id="styleNewVerNameInput" class="text-input style-name" type="text" data-i18n-placeholder="style.newVerPlaceholder" placeholder="e.g. Math Writing Guide (v2)"></div>
          <label class="set-row set-check"><input id="styleSwitchActiveCheck" type="checkbox" checked><span data-i18n="style.autoSwitch">Activate new version automatically</span></label>
          <div class="set-desc" data-i18n="style.keepOldHint">Keeping the old version saves a new profile while preserving the original</div>
          <div class="set-row"><button id="btnStyleVerOverwrite" class="btn" data-i18n="style.overwrite">📝 Overwrite Old</button><button id="btnStyleVerKeepOld" class="btn primary" data-i18n="style.keepOld">📄 Keep Old (Save as New)</button></div>
        </div>
      </div>
    </div>
    <div class="modal-foot">
      <button id="btnStyleDelete" class="btn" data-i18n="common.delete">Delete</button>
      <button id="btnStyleOpenInCode" class="btn" data-i18n="style.openInCode">&lt;/&gt; Open in Code</button>
      <button id="btnStyleExport" class="btn" data-i18n="style.export">📤 Save As .md...</button><span class="set-fill"></span>
      <button id="btnCancelStyleModal" class="btn" data-i18n="common.close">Close</button><button id="btnStyleSave" class="btn primary" data-i18n="style.save">💾 Save .md</button>
    </div>
  </div>
</div>`;

export const STYLE_CSS = `
.style-card { width: 900px; max-width: calc(100vw - 40px); height: 620px; }
.style-sync-bar { display: flex; align-items: center; gap: 8px; padding: 8px 14px; border-bottom: 1px solid var(--border); font-size: 12px; }
.style-sync-status { color: var(--text-secondary); }
.style-sync-status.ok { color: var(--green); }
.style-body { flex: 1; min-height: 0; display: flex; gap: 12px; padding: 10px 14px; }
.style-left { width: 250px; display: flex; flex-direction: column; gap: 6px; overflow: auto; }
.style-right { flex: 1; min-width: 0; display: flex; flex-direction: column; gap: 6px; }
.style-name, .style-hint { flex: 1; }
.style-path { font-size: 11px; color: var(--text-secondary); cursor: pointer; font-family: var(--font-mono, monospace); }
.style-assist-bar { display: flex; gap: 6px; align-items: center; }
.style-ai-status { font-size: 12px; color: var(--text-secondary); }
.style-editor { flex: 1; min-height: 120px; resize: none; border: 1px solid var(--border-strong); border-radius: 6px; padding: 8px; font-family: var(--font-mono, monospace); font-size: 12.5px; background: var(--bg-primary, var(--bg-secondary)); color: var(--text-primary); }
.style-profiles { display: flex; flex-direction: column; gap: 4px; }
.style-profile-item { display: flex; gap: 6px; align-items: flex-start; padding: 6px; border-radius: 6px; border: 1px solid var(--border); cursor: pointer; }
.style-profile-item.selected { border-color: var(--accent-ring); background: var(--accent-soft); }
.style-profile-name { font-weight: 600; font-size: 12px; }
.style-profile-meta { font-size: 11px; color: var(--text-secondary); }
.style-empty { font-size: 12px; color: var(--text-secondary); white-space: pre-line; }
.style-local-list { display: flex; flex-wrap: wrap; gap: 4px; }
.style-local-pill { border: 1px dashed var(--accent-ring); border-radius: 999px; background: none; padding: 2px 8px; cursor: pointer; font-size: 11px; color: var(--accent); }
.style-clarify { border: 1px solid var(--accent-ring); border-radius: 8px; padding: 8px; display: flex; flex-direction: column; gap: 6px; max-height: 240px; overflow: auto; }
.style-clarify-item { display: flex; flex-direction: column; gap: 3px; font-size: 12px; }
.style-clarify-why { color: var(--text-secondary); font-size: 11px; }
.style-clarify-chips { display: flex; flex-wrap: wrap; gap: 4px; }
.style-clarify-chip { border: 1px solid var(--border-strong); border-radius: 999px; background: none; padding: 1px 8px; cursor: pointer; font-size: 11px; }
.style-clarify-chip.picked { background: var(--accent-soft); border-color: var(--accent-ring); color: var(--accent); }
.style-version { border: 1px solid var(--amber-border); background: var(--amber-soft); border-radius: 8px; padding: 8px; display: flex; flex-direction: column; gap: 6px; }
.btn.style-active { color: var(--accent); border-color: var(--accent-ring); }
`;

export function ensureStyleMarkup(doc) {
  if (!doc.getElementById('styleAreaStyle')) {
    const style = doc.createElement('style');
    style.id = 'styleAreaStyle';
    style.textContent = STYLE_CSS;
    doc.head.appendChild(style);
  }
  if (!doc.getElementById('aiStyleModal')) doc.body.insertAdjacentHTML('beforeend', STYLE_MARKUP);
}
