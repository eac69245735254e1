/**
 * The send side of one join, without sockets or crypto: local updates wait
 * in order; with a server that counts revisions one of them is in flight
 * until its "sync_ack", with a revision-less server each is dropped as soon
 * as it is sent. The room client asks this record what to do next.
 */

/**
 * @param {*} value
 * @returns {number|null} value when it is a safe integer, else null
 */
export function revisionOf(value) {
  return Number.isSafeInteger(value) ? value : null;
}

export class SyncQueue {
  constructor() {
    /** @type {{id: number, update: Uint8Array}[]} local updates, oldest first */
    this.pending = [];
    /** id of the "sync" that awaits its acknowledgement, or null */
    this.inFlightId = null;
    /** the server's revision as last heard, or null for a revision-less server */
    this.knownRevision = null;
    this.counter = 0;
  }

  /** @param {Uint8Array} update */
  enqueue(update) {
    this.counter += 1;
    this.pending.push({ id: this.counter, update });
  }

  /** @returns {boolean} */
  hasPending() {
    return this.pending.length > 0;
  }

  /**
   * @param {{readOnly: boolean, socketOpen: boolean}} link
   * @returns {{id: number, update: Uint8Array}|null} the update to send now
   */
  nextToSend({ readOnly, socketOpen }) {
    if (this.inFlightId !== null || !this.pending.length || readOnly || !socketOpen) return null;
    return this.pending[0];
  }

  /**
   * The head was handed to the socket.
   * @param {number} id
   * @returns {boolean} true when the next update may follow at once
   */
  markSent(id) {
    if (!this.pending.length || this.pending[0].id !== id) return false;
    if (this.knownRevision !== null) {
      this.inFlightId = id;
      return false;
    }
    this.pending.shift();
    return true;
  }

  /**
   * @param {*} id
   * @param {*} revision
   * @returns {boolean} true when it acknowledged the update in flight
   */
  acknowledge(id, revision) {
    if (this.inFlightId === null || id !== this.inFlightId) return false;
    const rev = revisionOf(revision);
    if (rev !== null) this.knownRevision = rev;
    this.pending.shift();
    this.inFlightId = null;
    return true;
  }

  /** An "init" arrived: its revision decides whether the server counts. */
  takeInitRevision(value) {
    this.knownRevision = revisionOf(value);
  }

  /** Another client's "sync" arrived with its revision. */
  takeRemoteRevision(value) {
    const rev = revisionOf(value);
    if (this.knownRevision !== null && rev !== null) this.knownRevision = rev;
  }

  /** The socket closed: what was in flight goes again after the next "init". */
  connectionLost() {
    this.inFlightId = null;
  }

  /**
   * @param {{readOnly: boolean}} link
   * @returns {number|null} the revision a snapshot would cover, or null when none may be sent
   */
  snapshotRevision({ readOnly }) {
    if (this.knownRevision === null || this.inFlightId !== null || this.pending.length || readOnly) return null;
    return this.knownRevision;
  }
}
