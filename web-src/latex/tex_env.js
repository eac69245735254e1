/**
 * The TeX environment row of the settings dialog: whether a local TeX
 * installation was found, and the one-click TinyTeX installation.
 */
import { catalogFormat, catalogText, showStatus, structuredOf } from '../common/index.js';
import { runtime } from './runtime.js';

const PROGRAMS = ['pdflatex', 'xelatex', 'lualatex', 'latexmk'];

/**
 * The found programs and whether TeX is present, from `check_tex_env`.
 * @param {object} sc
 * @returns {{list: string, present: boolean}}
 */
export function texEnvFacts(sc) {
  const found = PROGRAMS.filter((p) => sc[p] === true || (typeof sc[p + 'Path'] === 'string' && sc[p + 'Path']));
  return { list: found.join(' / '), present: !!(sc.hasTex || sc.installed || found.length) };
}

/**
 * The status text and the button of one state.
 * @param {{kind: string, list: string, err: string}} env
 */
export function texEnvView(env) {
  const text = {
    checking: catalogText('tex.checking'),
    found: catalogFormat('tex.found', { list: env.list }),
    missing: catalogText('tex.notFound'),
    installing: catalogText('tex.installingStatus'),
    failed: catalogFormat('tex.installFailed', { err: env.err }),
    error: catalogFormat('tex.installError', { err: env.err }),
  }[env.kind] || '';
  const shown = env.kind !== 'found' && env.kind !== 'checking';
  let label = catalogText('tex.installBtn');
  if (env.kind === 'installing') label = catalogText('tex.installing');
  else if (env.kind === 'failed' || env.kind === 'error') label = catalogText('tex.retryBtn');
  return { text, button: { shown, disabled: env.kind === 'installing', label, title: catalogText('tex.installBtnTitle') } };
}

/** Fills the settings row's mount point once. */
export function mountTexEnvRow(ctx) {
  const row = ctx.doc.getElementById('texEnvRow');
  if (!row || row.querySelector('#texEnvStatus')) return;
  const label = ctx.doc.createElement('label');
  label.setAttribute('data-i18n', 'tex.label');
  label.textContent = catalogText('tex.label');
  const status = ctx.doc.createElement('span');
  status.id = 'texEnvStatus';
  status.className = 'set-desc tex-env-status';
  const button = ctx.doc.createElement('button');
  button.id = 'btnInstallTinyTex';
  button.className = 'btn';
  button.addEventListener('click', () => installTinyTex(ctx));
  row.append(label, status, button);
  renderTexEnvStatus(ctx);
}

export function renderTexEnvStatus(ctx) {
  const view = texEnvView(runtime(ctx).texEnv);
  const status = ctx.doc.getElementById('texEnvStatus');
  if (status) status.textContent = view.text;
  const button = ctx.doc.getElementById('btnInstallTinyTex');
  if (button) {
    button.style.display = view.button.shown ? '' : 'none';
    button.disabled = view.button.disabled;
    button.textContent = view.button.label;
    button.title = view.button.title;
  }
}

/**
 * Asks the back end; answers the environment with hasTex the computed
 * presence, or nothing when the call failed.
 */
export async function checkTexEnv(ctx) {
  let answer;
  try {
    answer = await ctx.bridge.callServerTool({ name: 'check_tex_env', arguments: {} });
  } catch (_) {
    return undefined;
  }
  if (!answer || typeof answer.structuredContent !== 'object' || !answer.structuredContent) return undefined;
  const sc = structuredOf(answer);
  const facts = texEnvFacts(sc);
  const env = runtime(ctx).texEnv;
  if (facts.present) Object.assign(env, { kind: 'found', list: facts.list });
  else if (env.kind !== 'installing') env.kind = 'missing';
  renderTexEnvStatus(ctx);
  return { ...sc, hasTex: facts.present };
}

/** @returns {Promise<boolean>} true when TinyTeX was installed */
export async function installTinyTex(ctx) {
  const env = runtime(ctx).texEnv;
  env.kind = 'installing';
  renderTexEnvStatus(ctx);
  showStatus(catalogText('tex.installingToast'), 15000);
  try {
    const sc = structuredOf(await ctx.bridge.callServerTool({ name: 'install_tinytex', arguments: {} }));
    if (sc.ok) {
      showStatus(catalogText('tex.installDone'), 4000);
      env.kind = 'checking';
      renderTexEnvStatus(ctx);
      await checkTexEnv(ctx);
      return true;
    }
    env.err = (typeof sc.error === 'string' && sc.error) || catalogText('tex.installFailedDefault');
    env.kind = 'failed';
    renderTexEnvStatus(ctx);
    showStatus(catalogFormat('tex.installFailedToast', { err: env.err }), 5000);
    return false;
  } catch (err) {
    env.err = String((err && err.message) || err);
    env.kind = 'error';
    renderTexEnvStatus(ctx);
    showStatus(catalogFormat('tex.installErrorToast', { err: env.err }), 5000);
    return false;
  }
}
