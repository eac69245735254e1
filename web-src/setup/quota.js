/**
 * The three quota displays (footer badge, low-quota banner, the dialog's
 * card) and the usage statistics of the quota tab. Every text from the
 * back end is set as text.
 */
import { structuredOf, toolErrorText, translateUiText, confirmDialog } from '../common/index.js';
import { byId, zh, say, show, make, callTool } from './area.js';
import { isAiSettingsOpen } from './ai_settings.js';
import {
  currentQuotaCard, quotaBadge, lowQuotaBanner, quotaCardRows, localizeQuotaText, usageView,
} from './quota_model.js';

export const QUOTA_START_DELAY_MS = 850;

function engineChoice(ctx) {
  if (isAiSettingsOpen(ctx)) {
    const provider = byId(ctx, 'aiProviderSelect')?.value || ctx.state.aiConfiguredProvider || 'auto';
    const model = byId(ctx, 'aiAgyModelSelect')?.value || '';
    return { provider, model, pool: byId(ctx, 'aiAgyVendorSelect')?.value ?? null };
  }
  return { provider: ctx.state.aiConfiguredProvider || 'auto', model: ctx.state.agyModel || '', pool: null };
}

function openUrl(ctx, url) {
  Promise.resolve().then(() => ctx.bridge.openLink({ url })).catch(() => ctx.g.open(url, '_blank'));
}

export function renderQuotaDisplays(ctx) {
  const groups = Array.isArray(ctx.state.aiQuotaGroups) ? ctx.state.aiQuotaGroups : [];
  const current = currentQuotaCard(groups, engineChoice(ctx));
  const now = Date.now();
  const cn = zh();
  const badge = byId(ctx, 'btnAiQuotaBadge');
  if (badge) {
    const view = quotaBadge(groups, current, now, cn);
    badge.classList.remove('quota-ok', 'quota-warn', 'quota-low');
    badge.classList.add('quota-pill');
    if (!view) show(badge, false);
    else {
      badge.classList.add(view.cls);
      badge.textContent = view.text;
      badge.title = view.title;
      show(badge, true);
    }
  }
  const banner = byId(ctx, 'aiLowQuotaBanner');
  if (banner) {
    const view = lowQuotaBanner(current, cn);
    banner.textContent = '';
    banner.classList.toggle('critical', !!view && view.critical);
    if (view) {
      const doc = ctx.doc;
      const parts = cn
        ? ['⚠', make(doc, 'b', '', view.title), '剩余额度仅', make(doc, 'b', '', `${view.pct}%`), '，以防中断可切换其他满额模型/CLI']
        : ['⚠', make(doc, 'b', '', view.title), 'has only', make(doc, 'b', '', `${view.pct}%`), 'quota left. Switch to another model/CLI to avoid interruptions.'];
      // One inline run for the sentence, so it wraps as text rather than
      // as one flex item per part.
      const message = make(doc, 'span', 'ai-low-quota-text');
      parts.forEach((p, i) => {
        if (i) message.appendChild(doc.createTextNode(' '));
        message.appendChild(typeof p === 'string' ? doc.createTextNode(p) : p);
      });
      banner.append(message, doc.createTextNode(' '));
      const b = make(doc, 'button', 'btn', translateUiText('Switch model', '切换模型'));
      b.addEventListener('click', () => ctx.features.call('openAiSettingsDialog', { force: false }));
      banner.appendChild(b);
      show(banner, true, 'flex');
    } else show(banner, false);
  }
  const box = byId(ctx, 'aiQuotaBox');
  const list = byId(ctx, 'aiQuotaGroupsList');
  if (list) list.textContent = '';
  if (!current) {
    show(box, false);
    return;
  }
  show(box, true, 'flex');
  if (!list) return;
  const doc = ctx.doc;
  const card = make(doc, 'div', 'ai-quota-group current');
  const title = make(doc, 'div', 'ai-quota-title', `${localizeQuotaText(current.title, cn)}${translateUiText(' · in use', ' · 当前使用')}`);
  if (typeof current.usageUrl === 'string' && current.usageUrl) {
    const link = make(doc, 'button', 'btn', translateUiText('↗ Check website', '↗ 官网核对'));
    link.addEventListener('click', () => openUrl(ctx, current.usageUrl));
    title.appendChild(link);
  }
  card.appendChild(title);
  for (const row of quotaCardRows(current, now, cn)) {
    const line = make(doc, 'div', 'ai-quota-row');
    const track = make(doc, 'div', 'ai-quota-track');
    const fill = make(doc, 'div', `ai-quota-fill${row.fill ? ` ${row.fill}` : ''}`);
    fill.style.width = `${row.pct}%`;
    track.appendChild(fill);
    const reset = make(doc, 'span', 'ai-quota-reset', row.reset);
    reset.title = row.title;
    line.append(make(doc, 'span', '', row.label), track, make(doc, 'span', '', `${row.pct}%`), reset);
    card.appendChild(line);
  }
  const note = localizeQuotaText(current.note, cn);
  if (note) card.appendChild(make(doc, 'div', 'ai-quota-note', note));
  list.appendChild(card);
}

export async function loadAiQuota(ctx, options = {}) {
  const force = !!(options && (options.force || options.refresh));
  const button = byId(ctx, 'btnRefreshAiQuota');
  if (button) button.disabled = true;
  const answer = await callTool(ctx, 'get_ai_quota', { refresh: force });
  const sc = structuredOf(answer);
  if (answer && !toolErrorText(answer) && Array.isArray(sc.groups)) {
    ctx.state.aiQuotaGroups = sc.groups;
    if (!isAiSettingsOpen(ctx)) {
      if (typeof sc.provider === 'string' && sc.provider) ctx.state.aiConfiguredProvider = sc.provider;
      if (typeof sc.agyModel === 'string') ctx.state.agyModel = sc.agyModel;
    }
    renderQuotaDisplays(ctx);
  }
  if (button) button.disabled = false;
}

export function renderAiUsageStats(ctx) {
  const view = usageView(ctx.state.aiUsageStats, zh());
  const doc = ctx.doc;
  const grid = byId(ctx, 'aiUsageSummaryGrid');
  if (grid) {
    grid.textContent = '';
    for (const k of view.kpis) {
      const cell = make(doc, 'div', `ai-usage-kpi${k.cls ? ` ${k.cls}` : ''}`);
      if (k.title) cell.title = k.title;
      cell.append(make(doc, 'b', '', k.value), make(doc, 'span', '', k.label));
      grid.appendChild(cell);
    }
  }
  const list = byId(ctx, 'aiUsageBucketsList');
  if (!list) return;
  list.textContent = '';
  if (!view.rows.length) {
    list.appendChild(make(doc, 'div', 'ai-usage-empty', view.empty));
    return;
  }
  const head = make(doc, 'div', 'ai-usage-row head');
  for (const h of view.head) head.appendChild(make(doc, 'span', '', h));
  list.appendChild(head);
  for (const r of view.rows) {
    const row = make(doc, 'div', 'ai-usage-row');
    row.title = r.title;
    row.append(make(doc, 'span', '', r.name), make(doc, 'span', '', r.calls), make(doc, 'span', '', r.tokens), make(doc, 'span', r.cacheCls, r.cache));
    list.appendChild(row);
  }
}

export async function loadAiUsageStats(ctx) {
  const button = byId(ctx, 'btnRefreshAiUsageStats');
  if (button) button.disabled = true;
  const answer = await callTool(ctx, 'get_ai_usage_stats', {});
  const sc = structuredOf(answer);
  if (answer && !toolErrorText(answer) && sc.totals && typeof sc.totals === 'object') {
    ctx.state.aiUsageStats = sc;
    renderAiUsageStats(ctx);
  }
  if (button) button.disabled = false;
}

async function resetUsage(ctx) {
  const ok = await confirmDialog(translateUiText('Clear all local cumulative AI model call and token usage statistics?', '确定清空本地累计的 AI 模型调用与 Token 用量统计吗？'));
  if (!ok) return;
  const answer = await callTool(ctx, 'reset_ai_usage_stats', {});
  const sc = structuredOf(answer);
  if (!answer || toolErrorText(answer) || !sc.totals) return;
  ctx.state.aiUsageStats = sc;
  renderAiUsageStats(ctx);
  say('Model usage stats cleared', '已清空模型用量统计', 1800);
}

export function installQuota(ctx) {
  const on = (id, fn) => byId(ctx, id)?.addEventListener('click', fn);
  on('btnRefreshAiQuota', () => loadAiQuota(ctx, { force: true }));
  on('btnRefreshAiUsageStats', () => loadAiUsageStats(ctx));
  on('btnResetAiUsageStats', () => resetUsage(ctx));
  ctx.g.setTimeout(() => loadAiQuota(ctx, { force: false }), QUOTA_START_DELAY_MS);
}
