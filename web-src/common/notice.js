/**
 * Centred notices in the PDF column.
 */

/**
 * Replaces `pagesColumn` with a heading, a line and optional buttons.
 * @param {Document} doc
 * @param {{heading: string, line?: string, error?: boolean, kind?: string, buttons?: {id?: string, label: string, primary?: boolean, onClick: Function}[]}} notice
 */
export function showCenterNotice(doc, notice) {
  const column = doc.getElementById('pagesColumn');
  if (!column) return;
  column.textContent = '';
  const box = doc.createElement('div');
  box.className = notice.error ? 'center-state error' : 'center-state';
  if (notice.kind) box.dataset.notice = notice.kind;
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
