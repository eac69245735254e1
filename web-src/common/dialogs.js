/**
 * The one in-page dialog (`ksDialogModal`) in its three modes, and the
 * page-wide rules that dismiss any modal backdrop through its own close or
 * cancel control.
 */

export const NEW_PROJECT_TEMPLATES = Object.freeze([
  ['article', 'Article (Standard Paper)'],
  ['notes', 'Math Notes (Theorem / Lemma / Proof)'],
  ['beamer', 'Beamer Slides (Presentation)'],
]);

/**
 * What the dialog resolves with.
 * @param {'confirm'|'prompt'|'new_project'} mode
 * @param {boolean} ok OK (true) or Cancel / close (false)
 * @param {string} input the input's text
 * @param {string|null} template the selected template, null without a select
 */
export function dialogAnswer(mode, ok, input, template) {
  if (mode === 'confirm') return ok;
  if (!ok) return null;
  if (mode === 'new_project') return { name: input, template: template || 'article' };
  return input;
}

let dialogDoc = globalThis.document;
let dialogWindow = globalThis;

/** @param {{doc?: Document, win?: object}} config */
export function configureDialogs(config) {
  if (config.doc) dialogDoc = config.doc;
  if (config.win) dialogWindow = config.win;
}

/**
 * @param {string} [title]
 * @param {string} [message]
 * @param {'confirm'|'prompt'|'new_project'} [mode]
 * @param {string} [defaultValue]
 * @returns {Promise<*>}
 */
export function showDialog(title = 'Confirm', message = '', mode = 'confirm', defaultValue = '') {
  const doc = dialogDoc;
  const $ = (id) => doc.getElementById(id);
  const modal = $('ksDialogModal');
  if (!modal) {
    if (mode === 'confirm') return Promise.resolve(!!dialogWindow.confirm(message));
    const text = dialogWindow.prompt(message, defaultValue);
    if (text === null || text === undefined) return Promise.resolve(null);
    return Promise.resolve(dialogAnswer(mode, true, String(text), null));
  }
  const input = $('ksDialogInput');
  const select = $('ksDialogTpl');
  const tplRow = $('ksDialogTplRow');
  if ($('ksDialogTitle')) $('ksDialogTitle').textContent = title;
  if ($('ksDialogMsg')) $('ksDialogMsg').textContent = message;
  if (tplRow) tplRow.style.display = mode === 'new_project' ? '' : 'none';
  if (select) select.value = 'article';
  const withInput = mode === 'prompt' || mode === 'new_project';
  if (input) {
    input.style.display = withInput ? '' : 'none';
    input.value = withInput ? String(defaultValue ?? '') : '';
    input.placeholder = mode === 'new_project' ? 'e.g. my-quantum-paper' : '';
  }
  modal.classList.add('visible');
  if (withInput && input) {
    setTimeout(() => {
      input.focus();
      input.select();
    }, 30);
  }
  return new Promise((resolve) => {
    const ok = $('ksDialogOk');
    const cancel = $('ksDialogCancel');
    const close = $('btnCloseKsDialog');
    const finish = (accepted) => {
      modal.classList.remove('visible');
      ok?.removeEventListener('click', onOk);
      cancel?.removeEventListener('click', onCancel);
      close?.removeEventListener('click', onCancel);
      input?.removeEventListener('keydown', onKey);
      const template = mode === 'new_project' && select ? select.value : null;
      resolve(dialogAnswer(mode, accepted, input ? input.value : '', template));
    };
    const onOk = () => finish(true);
    const onCancel = () => finish(false);
    const onKey = (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      }
    };
    ok?.addEventListener('click', onOk);
    cancel?.addEventListener('click', onCancel);
    close?.addEventListener('click', onCancel);
    input?.addEventListener('keydown', onKey);
  });
}

/** `showDialog` asking yes or no. */
export function confirmDialog(message, title = 'Confirm') {
  return showDialog(title, message, 'confirm');
}

/** `showDialog` asking for a text; null when cancelled. */
export function promptDialog(message, defaultValue = '', title = 'Input') {
  return showDialog(title, message, 'prompt', defaultValue);
}

/** The control a dismissed backdrop is closed through. */
export const CLOSE_CONTROL_SELECTOR = '.modal-head .btn, [id^="btnClose"], [id$="Cancel"]';

/**
 * Closes a backdrop the way its own close or cancel control does.
 * @param {Element} backdrop
 */
export function dismissBackdrop(backdrop) {
  const control = backdrop.querySelector(CLOSE_CONTROL_SELECTOR);
  if (control) control.click();
  else backdrop.classList.remove('visible');
}

/**
 * Page-wide: a click on a visible backdrop itself, or Escape while one is
 * visible, dismisses it (Escape the last one in markup order). Listens on
 * the document, so it runs before the window's key handler.
 * @param {Document} doc
 */
export function installModalDismiss(doc) {
  doc.addEventListener('click', (e) => {
    const target = e.target;
    if (!(target && target.closest && target.closest('.proj-manage-wrap'))) {
      for (const menu of doc.querySelectorAll('.proj-manage-menu.open')) menu.classList.remove('open');
    }
    if (target && target.classList && target.classList.contains('modal-backdrop') && target.classList.contains('visible')) {
      dismissBackdrop(target);
    }
  });
  doc.addEventListener('keydown', (e) => {
    // An Escape a field already took (the dialog's own input) closes nothing more.
    if (e.key !== 'Escape' || e.defaultPrevented || globalThis.__recordingShortcut) return;
    const open = [...doc.querySelectorAll('.modal-backdrop.visible')];
    if (open.length) dismissBackdrop(open[open.length - 1]);
  });
}
