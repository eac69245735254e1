/**
 * The one module that talks to Yjs, its awareness protocol and the editor
 * binding (published with the editor library as `__CM6__`).
 */

/**
 * @param {object} [g]
 * @returns {{Y: object, awarenessProtocol: object, yCollab: Function}}
 */
export function collabLibrary(g = globalThis) {
  const cm = g.__CM6__;
  if (!cm || !cm.Y || !cm.awarenessProtocol || typeof cm.yCollab !== 'function') {
    throw new Error('Collaboration library is not loaded');
  }
  return { Y: cm.Y, awarenessProtocol: cm.awarenessProtocol, yCollab: cm.yCollab };
}

/**
 * A shared document with one text and the awareness of its peers.
 * @param {string} [textName]
 * @returns {{doc: object, text: object, awareness: object}}
 */
export function createSharedText(textName = 'content') {
  const { Y, awarenessProtocol } = collabLibrary();
  const doc = new Y.Doc();
  return { doc, text: doc.getText(textName), awareness: new awarenessProtocol.Awareness(doc) };
}
