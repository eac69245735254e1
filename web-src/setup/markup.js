/**
 * The AI settings dialog's markup and style rules. Added to the page once
 * when the area installs, unless the page's markup (a live UI bundle)
 * already holds the dialog. Nothing here comes from outside the page.
 */

const cliBox = (key, name, exe) => `
      <div id="ai${key}Box" class="ai-box" style="display:none">
        <div class="ai-box-head"><span>${name}</span><span id="ai${key}StatusBadge" class="ai-badge">Checking...</span></div>
        <div class="set-row"><label for="ai${key}ModelInput">Model</label><select id="ai${key}ModelInput"><option value="">Default (CLI Auto)</option></select></div>
        <div id="ai${key}DetectedRow" class="set-row" style="display:none"><span id="ai${key}DetectedText" class="ai-detected"></span><button id="btnToggle${key}Path" class="btn">Custom Path</button></div>
        <div id="ai${key}PathRow" class="set-row"><label for="ai${key}PathInput">CLI Path</label><input id="ai${key}PathInput" class="text-input ai-wide" type="text" spellcheck="false" placeholder="Auto-detect ${exe} executable (leave blank)"></div>
        <div class="set-row launch-row"><button id="btnLaunch${key}Login" class="btn" style="display:none"></button></div>
      </div>`;

export const AI_SETTINGS_MARKUP = `
<div id="aiSettingsModal" class="modal-backdrop" role="dialog" aria-modal="true">
  <div class="modal-card ai-settings-card">
    <div class="modal-head"><span id="aiSettingsTitle">Standalone AI Auto-Edit Settings</span><button id="btnCloseAiModal" class="btn icon-btn" title="Close">×</button></div>
    <div class="modal-body">
      <div id="aiSetupBanner" class="ai-setup-banner" style="display:none"></div>
      <div class="ai-tabs">
        <button id="aiTabBtnEngine" class="ai-tab active" data-ai-tab="engine">Engine &amp; Model</button>
        <button id="aiTabBtnQuota" class="ai-tab" data-ai-tab="quota">Quota &amp; Usage</button>
      </div>
      <div id="aiTabEngine" class="ai-tab-panel">
        <div class="set-row"><span id="aiPillsLead" class="set-desc">Select AI Engine (auto-detects installed CLIs &amp; models):</span><span class="set-fill"></span><button id="btnRescanAllClis" class="btn" title="Rescan installed AI CLIs, models, and subscription quotas">🔍 Auto Scan</button></div>
        <div id="aiEnginePills" class="ai-pills"></div>
        <div id="aiProviderSelectRow" class="set-row" style="display:none">
          <label for="aiProviderSelect" id="aiProviderLabel">AI Engine</label>
          <select id="aiProviderSelect">
            <optgroup id="aiProviderGroupCli" label="Subscription Agent CLIs (No API Key Needed)">
              <option value="auto">Auto (Detected Subscription CLI, else API Key)</option>
              <option value="agy">Antigravity CLI (agy — Antigravity Subscription)</option>
              <option value="claude_cli">Claude Code CLI (claude — Claude Pro / Max)</option>
              <option value="codex_cli">OpenAI Codex CLI (codex — ChatGPT Plus / Pro)</option>
              <option value="gemini_cli">Google Gemini CLI (gemini — Google Account)</option>
              <option value="custom_cli">Custom CLI Template (Connect Any Agent CLI)</option>
            </optgroup>
            <optgroup id="aiProviderGroupApi" label="Direct HTTP API Keys / Local Endpoints">
              <option value="gemini">Google Gemini API Key</option>
              <option value="openai">OpenAI / DeepSeek / Ollama Compatible API</option>
              <option value="anthropic">Anthropic Claude API Key</option>
            </optgroup>
          </select>
        </div>
        <div id="aiAgyBox" class="ai-box">
          <div class="ai-box-head"><span>Antigravity CLI (agy)</span><span id="aiAgyStatusBadge" class="ai-badge">Checking...</span></div>
          <div class="set-row"><label for="aiAgyEffortSelect" id="aiAgyEffortLabel">Speed / Effort</label>
            <select id="aiAgyEffortSelect">
              <option value="low">Fast (low effort — quick answers)</option>
              <option value="medium" selected>Balanced (medium effort)</option>
              <option value="high">Deep (high effort — complex proofs)</option>
              <option value="xhigh">Max / XHigh (xhigh effort — hardest math)</option>
            </select></div>
          <div class="set-row"><label for="aiAgyVendorSelect" id="aiAgyModelLabel">CLI Model</label>
            <select id="aiAgyVendorSelect"></select><select id="aiAgyModelSelect" class="ai-wide"></select>
            <button id="btnRefreshAgyModels" class="btn" title="Refresh available models from agy models">↻</button></div>
          <div class="set-row"><label for="aiAgyAgentModeSelect" id="aiAgyAgentModeLabel">Agent Mode</label>
            <select id="aiAgyAgentModeSelect">
              <option value="auto">Full Agent (--mode auto — create projects &amp; run commands)</option>
              <option value="accept-edits">Edit Files Only (--mode accept-edits — no commands)</option>
            </select></div>
          <div class="set-row"><label id="aiExtraDirsLabel">Extra Reference Folders (--add-dir)</label><button id="btnAddAiExtraDir" class="btn">+ Add Folder</button></div>
          <div id="aiExtraDirsList" class="ai-dirs"></div>
          <div id="aiAgySubNote" class="set-note" style="display:none">Using your signed-in Antigravity subscription account (API keys are not used while agy is active).</div>
          <div id="aiAgyInstallRow" class="agy-install" style="display:none">
            <div class="set-row"><span id="aiAgyInstallText"></span><span class="set-fill"></span><button id="btnCancelAgyInstall" class="btn" style="display:none">Cancel</button></div>
            <div id="aiAgyInstallBar" class="agy-install-bar" style="display:none"><div></div></div>
          </div>
          <div class="set-row launch-row"><button id="btnLaunchAgyLogin" class="btn" style="display:none">Install Antigravity CLI</button></div>
        </div>
${cliBox('ClaudeCli', 'Claude Code CLI', 'claude')}
${cliBox('CodexCli', 'OpenAI Codex CLI', 'codex')}
${cliBox('GeminiCli', 'Google Gemini CLI', 'gemini')}
        <div id="aiCustomCliBox" class="ai-box" style="display:none">
          <div class="ai-box-head"><span id="aiCustomCliHead">Custom Agent CLI Command Template</span></div>
          <div class="set-row"><input id="aiCustomCliCmdInput" class="text-input ai-full" type="text" spellcheck="false" placeholder="e.g. aider --yes-always --no-git --message-file {prompt_file}"></div>
          <div class="set-row"><input id="aiCustomCliModelInput" class="text-input ai-full" type="text" spellcheck="false" placeholder="Optional value for {model} placeholder"></div>
          <div id="aiCustomCliHelp" class="set-note">Placeholders: {prompt_file} (the full Markdown request with SyncTeX context and style guides), {prompt}, {cwd}, {model}. Without {prompt_file} or {prompt} the full prompt goes to the command's standard input. Direct .tex edits are snapshotted and recompiled.</div>
        </div>
        <div id="aiGeminiFields" class="ai-box" style="display:none">
          <div class="set-row"><label for="aiGeminiKeyInput">Gemini Key</label><input id="aiGeminiKeyInput" class="text-input ai-wide" type="password" autocomplete="off" spellcheck="false" placeholder="AIza... (saved in the system keyring)"></div>
          <div class="set-row"><label for="aiGeminiModelInput">Model</label><input id="aiGeminiModelInput" class="text-input ai-wide" type="text" spellcheck="false"></div>
        </div>
        <div id="aiOpenaiFields" class="ai-box" style="display:none">
          <div class="set-row"><label for="aiOpenaiKeyInput">API Key</label><input id="aiOpenaiKeyInput" class="text-input ai-wide" type="password" autocomplete="off" spellcheck="false" placeholder="sk-... (saved in the system keyring)"></div>
          <div class="set-row"><label for="aiOpenaiBaseUrlInput">Base URL</label><input id="aiOpenaiBaseUrlInput" class="text-input ai-wide" type="text" spellcheck="false"></div>
          <div class="set-row"><label for="aiOpenaiModelInput">Model</label><input id="aiOpenaiModelInput" class="text-input ai-wide" type="text" spellcheck="false"></div>
        </div>
        <div id="aiAnthropicFields" class="ai-box" style="display:none">
          <div class="set-row"><label for="aiAnthropicKeyInput">Claude Key</label><input id="aiAnthropicKeyInput" class="text-input ai-wide" type="password" autocomplete="off" spellcheck="false" placeholder="sk-ant-... (saved in the system keyring)"></div>
          <div class="set-row"><label for="aiAnthropicModelInput">Model</label><input id="aiAnthropicModelInput" class="text-input ai-wide" type="text" spellcheck="false"></div>
        </div>
        <div class="set-row"><label for="aiApplyModeSelect" id="aiApplyModeLabel">Edit Mode</label>
          <select id="aiApplyModeSelect">
            <option value="direct">Auto-Apply &amp; Recompile (saves backup snapshot)</option>
            <option value="propose">Submit as Diff Proposal (review before applying)</option>
          </select></div>
        <label class="set-row set-check"><input id="aiSmartContextCheck" type="checkbox" checked><span id="aiSmartContextLabel">Smart SyncTeX Context (saves ~75% API tokens)</span></label>
        <div id="aiLastRunBox" class="set-note" style="display:none"></div>
      </div>
      <div id="aiTabQuota" class="ai-tab-panel" style="display:none">
        <div id="aiQuotaBox" class="ai-box" style="display:none">
          <div class="ai-box-head"><span data-i18n="aiModal.quotaTitle">🔋 Subscription Quota</span><button id="btnRefreshAiQuota" class="btn">↻ Refresh</button></div>
          <div id="aiQuotaGroupsList"></div>
        </div>
        <div id="aiUsageStatsBox" class="ai-box">
          <div class="ai-box-head"><span data-i18n="aiModal.usageTitle">📊 Model Usage Stats (Calls · Tokens · Cache Hit)</span><span class="set-fill"></span><button id="btnRefreshAiUsageStats" class="btn">↻ Refresh</button><button id="btnResetAiUsageStats" class="btn">Clear</button></div>
          <div id="aiUsageSummaryGrid" class="ai-usage-grid"></div>
          <div id="aiUsageBucketsList" class="ai-usage-list"></div>
        </div>
      </div>
    </div>
    <div id="aiSettingsSaveError" class="ai-save-error" role="alert" style="display:none"></div>
    <div class="modal-foot">
      <button id="btnCopyAiPromptFallback" class="btn">Copy Pending Prompt</button><span class="set-fill"></span>
      <button id="btnCancelAiModal" class="btn">Close</button><button id="btnSaveAiSettings" class="btn primary">Save Settings</button>
    </div>
  </div>
</div>`;

export const SETUP_CSS = `
.ai-settings-card { width: 720px; max-width: calc(100vw - 40px); }
.ai-settings-card .modal-body { gap: 8px; }
.ai-save-error { margin: 0 14px; background: var(--danger-soft, rgba(220, 38, 38, 0.1)); border: 1px solid var(--danger); color: var(--danger); border-radius: 8px; padding: 8px 10px; font-size: 12px; line-height: 1.45; white-space: pre-line; }
.ai-setup-banner { background: var(--amber-soft); border: 1px solid var(--amber-border); color: var(--amber); border-radius: 8px; padding: 8px 10px; font-size: 12px; line-height: 1.45; }
.ai-tabs { display: flex; gap: 4px; border-bottom: 1px solid var(--border); }
.ai-tab { border: 0; background: none; padding: 6px 10px; cursor: pointer; color: var(--text-secondary); border-bottom: 2px solid transparent; }
.ai-tab.active { color: var(--accent); border-bottom-color: var(--accent); }
.ai-tab-panel { display: flex; flex-direction: column; gap: 8px; }
.ai-pills { display: flex; flex-wrap: wrap; gap: 6px; }
.ai-pill { border: 1px solid var(--border-strong); background: var(--bg-secondary); border-radius: 999px; padding: 3px 10px; cursor: pointer; font-size: 12px; display: inline-flex; align-items: center; gap: 5px; }
.ai-pill.active { background: var(--accent-soft); border-color: var(--accent-ring); color: var(--accent); }
.ai-pill .pill-dot { width: 6px; height: 6px; border-radius: 50%; background: var(--green); }
.ai-pill .pill-missing { font-size: 10px; color: var(--amber); }
.ai-box { border: 1px solid var(--border); border-radius: 8px; padding: 8px 10px; display: flex; flex-direction: column; gap: 6px; }
.ai-box-head { display: flex; align-items: center; gap: 8px; font-weight: 600; }
.ai-badge { font-size: 11px; font-weight: 500; padding: 1px 7px; border-radius: 999px; background: var(--bg-tertiary); color: var(--text-secondary); }
.ai-badge.ok { background: var(--green-soft); color: var(--green); }
.ai-badge.warn { background: var(--amber-soft); color: var(--amber); }
.ai-wide { flex: 1 1 220px; }
.ai-full { flex: 1 1 100%; }
.ai-detected { color: var(--green); font-size: 12px; font-family: var(--font-mono, monospace); }
.ai-dirs { display: flex; flex-direction: column; gap: 3px; font-size: 12px; color: var(--text-secondary); }
.ai-dir-row { display: flex; align-items: center; gap: 6px; }
.ai-dir-row code { flex: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
/* A row whose only button is hidden takes no room. */
.set-row.launch-row { min-height: 0; }
.agy-install { display: flex; flex-direction: column; gap: 4px; font-size: 12px; }
.agy-install.error { color: var(--danger); }
.agy-install-bar { height: 5px; border-radius: 3px; background: var(--bg-tertiary); overflow: hidden; }
.agy-install-bar > div { height: 100%; width: 0; background: var(--accent); transition: width 0.3s; }
.ai-quota-group { display: flex; flex-direction: column; gap: 5px; }
.ai-quota-title { display: flex; align-items: center; gap: 8px; font-weight: 600; font-size: 12px; }
.ai-quota-row { display: grid; grid-template-columns: 110px 1fr 44px 130px; align-items: center; gap: 8px; font-size: 12px; }
.ai-quota-track { height: 6px; border-radius: 3px; background: var(--bg-tertiary); overflow: hidden; }
.ai-quota-fill { height: 100%; background: var(--green); }
.ai-quota-fill.warn { background: var(--amber); }
.ai-quota-fill.low { background: var(--danger); }
.ai-quota-note { font-size: 11px; color: var(--text-secondary); }
.ai-usage-grid { display: grid; grid-template-columns: repeat(4, 1fr); gap: 6px; }
.ai-usage-kpi { border: 1px solid var(--border); border-radius: 6px; padding: 6px; display: flex; flex-direction: column; gap: 2px; }
.ai-usage-kpi b { font-size: 15px; }
.ai-usage-kpi span { font-size: 11px; color: var(--text-secondary); }
.ai-usage-kpi.cache-good b { color: var(--green); }
.ai-usage-kpi.cache-mid b { color: var(--amber); }
.ai-usage-list { display: flex; flex-direction: column; font-size: 12px; }
.ai-usage-row { display: grid; grid-template-columns: 1fr 60px 110px 70px; gap: 6px; padding: 3px 0; border-bottom: 1px solid var(--border); }
.ai-usage-row.head { font-weight: 600; color: var(--text-secondary); }
.ai-usage-row .good { color: var(--green); }
.ai-usage-row .mid { color: var(--amber); }
.ai-usage-row .none { color: var(--text-secondary); }
.ai-usage-empty { color: var(--text-secondary); font-size: 12px; padding: 6px 0; }
.quota-pill.quota-ok { color: var(--green); }
.quota-pill.quota-warn { color: var(--amber); }
.quota-pill.quota-low { color: var(--danger); }
.ai-low-quota { align-items: center; gap: 4px; flex-wrap: wrap; background: var(--amber-soft); border: 1px solid var(--amber-border); color: var(--amber); border-radius: 8px; padding: 6px 8px; font-size: 12px; }
.ai-low-quota-text { flex: 1 1 auto; min-width: 0; }
.ai-low-quota.critical { background: rgba(220, 38, 38, 0.10); border-color: var(--danger); color: var(--danger); }
`;

/** Adds the dialog and its rules to the page unless they are there. */
export function ensureSetupMarkup(doc) {
  if (!doc.getElementById('setupAreaStyle')) {
    const style = doc.createElement('style');
    style.id = 'setupAreaStyle';
    style.textContent = SETUP_CSS;
    doc.head.appendChild(style);
  }
  if (!doc.getElementById('aiSettingsModal')) doc.body.insertAdjacentHTML('beforeend', AI_SETTINGS_MARKUP);
}
