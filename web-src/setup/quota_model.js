/**
 * Quota cards and usage statistics as pure functions: the card of the
 * engine in use, the badge, the low-quota banner, reset texts, the
 * translation of the back end's Chinese quota texts, and the usage rows.
 */
import { classifyModelVendor } from './settings_model.js';

const pick = (zh, en, cn) => (zh ? cn : en);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

/**
 * The card of the engine in use, or null.
 * @param {Array} groups
 * @param {{provider: string, model: string, pool: string|null}} choice pool only while the dialog is open
 */
export function currentQuotaCard(groups, { provider, model, pool }) {
  const cards = Array.isArray(groups) ? groups.filter((g) => g && typeof g === 'object') : [];
  if (!cards.length) return null;
  const p = provider || 'auto';
  if (p === 'claude_cli') return cards.find((c) => c.vendorKey === 'claude') || null;
  if (p === 'codex_cli') return cards.find((c) => c.vendorKey === 'codex') || null;
  if (p !== 'auto' && p !== 'agy') return null;
  const m = typeof model === 'string' ? model : '';
  const vendor = !m && typeof pool === 'string' ? pool : classifyModelVendor(m, '');
  const key = vendor === 'anthropic' || vendor === 'openai' ? 'anthropic' : 'google';
  return cards.find((c) => c.provider === 'agy' && c.vendorKey === key) || cards[0];
}

/** Replacements of the back end's Chinese quota texts, in order. */
const QUOTA_RULES = [
  [/独立\s*OpenAI\s*Codex\s*订阅/g, 'Standalone OpenAI Codex'],
  // The back end's Claude title names Anthropic too.
  [/独立\s*(?:Anthropic\s*)?Claude\s*订阅/g, 'Standalone Claude'],
  [/桌面端缓存/g, 'desktop cache'],
  [/反重力套餐\s*[·•]\s*Gemini\s*模型池/g, 'Antigravity · Gemini Pool'],
  [/反重力套餐\s*[·•]\s*附赠\s*Claude\s*\/\s*GPT\s*池/g, 'Antigravity · Bundled Claude / GPT Pool'],
  [/反重力套餐\s*[·•]\s*/g, 'Antigravity · '],
  [/Antigravity\s*订阅/g, 'Antigravity Plan'],
  [/含\s*agy\s*内置附赠的[^（]*（[^）]*）/g, 'Includes agy bundled Claude models (separate numeric % not exposed)'],
  [/5h\s*额度/g, '5h Quota'],
  [/周额度/g, 'Weekly Quota'],
  [/月额度/g, 'Monthly Quota'],
  [/模型池/g, 'Pool'],
  [/额度/g, 'Quota'],
  [/订阅/g, 'Plan'],
];

/** A quota text in the interface language: unchanged in Chinese, else translated where the rules match. */
export function localizeQuotaText(value, zh) {
  const s = typeof value === 'string' ? value : '';
  if (zh) return s;
  return QUOTA_RULES.reduce((acc, [re, to]) => acc.replace(re, to), s);
}

const two = (n) => String(n).padStart(2, '0');

/** The reset or sample text of a bucket at `nowMs`. */
export function formatQuotaResetText(bucket, nowMs, zh) {
  const b = bucket && typeof bucket === 'object' ? bucket : {};
  let at = null;
  if (typeof b.resetTime === 'string' && b.resetTime) {
    const t = Date.parse(b.resetTime);
    if (Number.isFinite(t)) at = t;
  } else if (isNum(b.resetsAtTs) && b.resetsAtTs > 0) {
    at = b.resetsAtTs * 1000;
  }
  if (at === null) {
    if (!(isNum(b.sampledAtMs) && b.sampledAtMs > 0)) return '';
    const age = Math.max(0, Math.floor((nowMs - b.sampledAtMs) / 1000));
    if (age < 3600) {
      const m = Math.max(1, Math.round(age / 60));
      return pick(zh, `synced ${m}m ago`, `${m}分钟前同步`);
    }
    const d = new Date(b.sampledAtMs);
    const stamp = `${two(d.getMonth() + 1)}/${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
    return pick(zh, `synced ${stamp}`, `${stamp} 同步`);
  }
  const s = Math.round((at - nowMs) / 1000);
  if (s <= 0) return pick(zh, 'resets soon', '即将重置');
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.max(1, Math.floor((s % 3600) / 60));
  if (d > 0) return pick(zh, `resets in ${d}d ${h}h`, `${d}天${h}小时后重置`);
  if (h > 0) return pick(zh, `resets in ${h}h ${m}m`, `${h}小时${m}分后重置`);
  return pick(zh, `resets in ${m}m`, `${m}分钟后重置`);
}

function shortName(card, zh) {
  if (!card) return '';
  if (card.provider === 'agy' && card.vendorKey === 'anthropic') return pick(zh, 'Bundled Claude', '附赠Claude');
  if (card.provider === 'agy' && card.vendorKey === 'google') return 'Gemini';
  if (card.vendorKey === 'codex') return 'Codex';
  if (card.vendorKey === 'claude') return 'Claude';
  return '';
}

/** Clamped 0..100 percentage of a bucket (100 when absent). */
export function bucketPct(bucket) {
  const v = bucket && isNum(bucket.remainingPct) ? bucket.remainingPct : 100;
  return Math.min(100, Math.max(0, v));
}

/**
 * The footer badge: null when hidden, else {cls, text, title}.
 */
export function quotaBadge(groups, current, nowMs, zh) {
  const cards = Array.isArray(groups) ? groups.filter((g) => g && typeof g === 'object') : [];
  if (!cards.length) return null;
  const shown = current || cards.find((c) => isNum(c.minRemainingPct)) || cards[0];
  const name = shortName(shown, zh);
  let cls;
  let label;
  if (isNum(shown.minRemainingPct)) {
    const pct = shown.minRemainingPct;
    const prefix = name ? `${name} ` : '';
    cls = pct <= 10 ? 'quota-low' : pct <= 25 ? 'quota-warn' : 'quota-ok';
    label = `${pct <= 10 ? '⚠ ' : '🔋 '}${prefix}${pct}%`;
  } else {
    cls = 'quota-ok';
    label = `🔋 ${name || pick(zh, 'Quota', '额度')}`;
  }
  const lines = [pick(zh, 'Remaining subscription quota:', '订阅剩余额度：')];
  for (const card of cards) {
    const buckets = Array.isArray(card.buckets) ? card.buckets : [];
    const body = buckets.length
      ? buckets.map((b) => {
        const reset = formatQuotaResetText(b, nowMs, zh);
        return `${localizeQuotaText(b.label, zh)} ${isNum(b.remainingPct) ? b.remainingPct : 100}%${reset ? ` (${reset})` : ''}`;
      }).join(' · ')
      : localizeQuotaText(card.note, zh) || pick(zh, 'check on the provider website', '需前往官网查看');
    lines.push(`${localizeQuotaText(card.title, zh)}${card === current ? pick(zh, ' ★current', ' ★当前') : ''}: ${body}`);
  }
  return { cls, text: label, title: lines.join('\n') };
}

/** The low-quota banner: null when hidden, else {critical, title, pct}. */
export function lowQuotaBanner(current, zh) {
  if (!current || !isNum(current.minRemainingPct) || current.minRemainingPct > 15) return null;
  return { critical: current.minRemainingPct <= 5, title: localizeQuotaText(current.title, zh), pct: current.minRemainingPct };
}

/** The rows of the dialog's card. */
export function quotaCardRows(card, nowMs, zh) {
  const buckets = Array.isArray(card && card.buckets) ? card.buckets : [];
  return buckets.map((b) => {
    const pct = bucketPct(b);
    return {
      label: localizeQuotaText(b.label, zh) || (typeof b.window === 'string' ? b.window : ''),
      pct,
      fill: pct <= 10 ? 'low' : pct <= 25 ? 'warn' : '',
      reset: formatQuotaResetText(b, nowMs, zh),
      title: (typeof b.hint === 'string' && b.hint) || (typeof b.resetTime === 'string' ? b.resetTime : ''),
    };
  });
}

/** "1.23M", "1.5k", "950" or "0". */
export function formatTokenCount(n) {
  if (!isNum(n) || n <= 0) return '0';
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(2)}M`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  return String(Math.round(n));
}

/** The cache-hit text and its class step ('good', 'mid' or 'none'). */
export function cacheHit(pct) {
  if (!isNum(pct)) return { text: '—', level: 'none' };
  return { text: `${pct.toFixed(1)}%`, level: pct >= 50 ? 'good' : pct >= 15 ? 'mid' : 'none' };
}

const grouped = (n) => (isNum(n) ? n : 0).toLocaleString('en-US');

/** The usage tab's content: KPIs and rows (strings only). */
export function usageView(stats, zh) {
  const s = stats && typeof stats === 'object' ? stats : {};
  const t = s.totals && typeof s.totals === 'object' ? s.totals : {};
  const hit = cacheHit(t.cacheHitPct);
  const kpis = [
    { label: pick(zh, 'Total Calls', '总调用次数'), value: String(isNum(t.calls) ? t.calls : 0), cls: '', title: '' },
    {
      label: pick(zh, 'Input Tokens', '输入 Token'), value: formatTokenCount(t.inputTokens), cls: '',
      title: pick(zh, `Total input tokens (cache read: ${formatTokenCount(t.cacheReadTokens)})`, `累计输入 Token（含缓存读取 ${formatTokenCount(t.cacheReadTokens)}）`),
    },
    { label: pick(zh, 'Output Tokens', '输出 Token'), value: formatTokenCount(t.outputTokens), cls: '', title: '' },
    {
      label: pick(zh, 'Cache Hit', '缓存命中率'), value: hit.text, cls: hit.level === 'good' ? 'cache-good' : hit.level === 'mid' ? 'cache-mid' : '',
      title: pick(zh, 'Cache read tokens / total input tokens (across calls reporting usage)', '缓存读取 Token / 总输入 Token（按已上报 Token 的调用统计）'),
    },
  ];
  const buckets = Array.isArray(s.buckets) ? s.buckets.filter((b) => b && typeof b === 'object') : [];
  if (!buckets.length) {
    return {
      kpis, rows: [], head: null,
      empty: pick(zh, 'No usage recorded yet. Send an AI message to track calls, tokens, and input cache hit rate per engine and model.',
        '暂无调用记录——发送一次 AI 对话后，此处将自动按引擎与模型汇总次数、Token 用量及输入缓存命中率。'),
    };
  }
  const head = [pick(zh, 'Engine · Model', '引擎 · 模型'), pick(zh, 'Calls', '次数'), pick(zh, 'In / Out', '输入 / 输出'), pick(zh, 'Cache Hit', '缓存命中')];
  const rows = buckets.map((b) => {
    const name = `${b.providerLabel || b.provider || 'AI'} · ${b.model || 'default'}`;
    const calls = isNum(b.calls) ? b.calls : 0;
    const withUsage = isNum(b.callsWithUsage) && b.callsWithUsage > 0;
    const cell = withUsage ? cacheHit(b.cacheHitPct) : { text: '—', level: 'none' };
    let title;
    if (withUsage) {
      const lines = [name,
        pick(zh, `Calls: ${grouped(calls)}`, `调用: ${grouped(calls)} 次`),
        pick(zh, `Input: ${grouped(b.inputTokens)} (cache read ${grouped(b.cacheReadTokens)}, write ${grouped(b.cacheWriteTokens)})`,
          `输入: ${grouped(b.inputTokens)} (缓存读取 ${grouped(b.cacheReadTokens)}, 写入 ${grouped(b.cacheWriteTokens)})`),
        pick(zh, `Output: ${grouped(b.outputTokens)}`, `输出: ${grouped(b.outputTokens)}`)];
      if (isNum(b.costUsd) && b.costUsd !== 0) lines.push(pick(zh, `Est. Cost: $${b.costUsd.toFixed(4)}`, `估算费用: $${b.costUsd.toFixed(4)}`));
      title = lines.join('\n');
    } else {
      title = `${name}\n${pick(zh, `Calls: ${calls} (token usage not reported by this engine)`, `调用: ${calls} 次（该引擎当前未返回 Token 明细）`)}`;
    }
    return {
      name, calls: String(calls),
      tokens: withUsage ? `${formatTokenCount(b.inputTokens)} / ${formatTokenCount(b.outputTokens)}` : '—',
      cache: cell.text, cacheCls: cell.level, title,
    };
  });
  return { kpis, rows, head, empty: '' };
}
