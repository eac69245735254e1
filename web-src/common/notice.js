/**
 * Centred notices in the PDF column and the status pill.
 */

/**
 * Replaces `pagesColumn` with a heading, a line and optional buttons.
 * @param {Document} doc
 * @param {{heading: string, line?: string, buttons?: {id?: string, label: string, primary?: boolean, onClick: Function}[]}} notice
 */
export function showCenterNotice(doc, notice) {
  const column = doc.getElementById('pagesColumn');
  if (!column) return;
  column.textContent = '';
  const box = doc.createElement('div');
  box.className = 'center-state';
  const h = doc.createElement('h3');
  h.textContent = notice.heading;
  box.appendChild(h);
  if (notice.line) {
    const p = doc.createElement('p');
    p.textContent = notice.line;
    box.appendChild(p);
  }
  if (notice.buttons && notice.buttons.length) {
    const row = doc.createElement('div');
    row.className = 'center-actions';
    for (const b of notice.buttons) {
      const btn = doc.createElement('button');
      btn.className = b.primary ? 'btn primary' : 'btn';
      if (b.id) btn.id = b.id;
      btn.textContent = b.label;
      btn.addEventListener('click', () => b.onClick());
      row.appendChild(btn);
    }
    box.appendChild(row);
  }
  column.appendChild(box);
}

let statusTimer = null;

/**
 * Shows a short message in the status pill.
 * @param {Document} doc
 * @param {string} text
 * @param {number} [ms]
 */
export function showStatus(doc, text, ms = 2200) {
  const pill = doc.getElementById('statusPill');
  if (!pill) return;
  pill.textContent = text;
  pill.classList.add('visible');
  if (statusTimer) clearTimeout(statusTimer);
  statusTimer = setTimeout(() => pill.classList.remove('visible'), ms);
}
