// A room server for the tests: relays sealed payloads between the sockets of
// a room, keeps the sealed updates, the latest sealed snapshot and the sealed
// files for later joiners, and never sees a key. It listens on loopback.
// Anyone who can reach it may send anything, so what it keeps is bounded:
// a message, a stored file and the bytes a room holds (DEFAULT_LIMITS); a
// room is kept only once something was stored in it, and a stored file is
// never replaced.
//
//   node tests/room_server/server.mjs [--port N] [--data DIR] [--revisionless] [--read-only] [--refuse-assets]
//
// prints "room server listening on http://127.0.0.1:PORT" and serves until
// it is stopped.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WebSocketServer } from 'ws';

const ROOM_ID = /^vlx_[A-Za-z0-9_-]{12}$/;
const ASSET_HASH = /^[0-9a-f]{32}$/;
const SOCKET_PATH = /^\/ws\/([^/?]+)$/;
const ASSET_PATH = /^\/api\/room\/([^/]+)\/asset\/([^/?]+)$/;
const MiB = 1024 * 1024;

/** The bounds in bytes: one socket message, one stored file, and all a room keeps. */
export const DEFAULT_LIMITS = Object.freeze({ message: 16 * MiB, asset: 32 * MiB, room: 256 * MiB });

function newRoom(id) {
  return { id, revision: 0, updates: [], snapshot: null, sockets: new Set(), assets: new Map(), connections: 0, bytes: 0 };
}

const holdsNothing = (room) => room.revision === 0 && !room.snapshot && room.updates.length === 0 && room.assets.size === 0;

function sendJson(ws, value) {
  if (ws.readyState === 1) ws.send(JSON.stringify(value));
}

// The pages that use a room run on the program's own scheme, so the file
// store answers cross-origin requests; what it holds is sealed anyway.
const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, PUT, OPTIONS',
  'access-control-allow-headers': 'content-type',
  'access-control-max-age': '600',
};

function answer(res, status, body, type = 'application/json') {
  res.writeHead(status, { ...CORS, 'content-type': type });
  res.end(type === 'application/json' ? JSON.stringify(body) : body);
}

/**
 * @param {object} [options]
 * @param {number} [options.port] 0 (default) picks a free port
 * @param {boolean} [options.revisions] false: a revision-less server (no "revision", no "sync_ack", no snapshots)
 * @param {boolean} [options.readOnly] every room refuses "sync" and "snapshot"
 * @param {boolean} [options.refuseAssets] every upload of a stored file is refused, as by a full store
 * @param {string} [options.dataDir] also keep each room's sealed data in files there
 * @param {{message?: number, asset?: number, room?: number}} [options.limits] bounds below DEFAULT_LIMITS' (tests)
 * @returns {Promise<RoomServer>}
 */
export async function startRoomServer(options = {}) {
  const revisions = options.revisions !== false;
  const readOnly = !!options.readOnly;
  const refuseAssets = !!options.refuseAssets;
  const limits = { ...DEFAULT_LIMITS, ...(options.limits || {}) };
  const rooms = new Map();
  // Sockets of a room id that holds nothing yet share a room that is
  // forgotten again when the last of them leaves.
  const roomOf = (id) => {
    if (!rooms.has(id)) rooms.set(id, newRoom(id));
    return rooms.get(id);
  };
  const forgetIfUnused = (room) => {
    if (room.sockets.size === 0 && holdsNothing(room) && rooms.get(room.id) === room) rooms.delete(room.id);
  };
  const fits = (room, more) => room.bytes + more <= limits.room;

  function persist(room) {
    if (!options.dataDir) return;
    const dir = path.join(options.dataDir, room.id);
    fs.mkdirSync(path.join(dir, 'assets'), { recursive: true });
    const doc = { revision: room.revision, snapshot: room.snapshot, updates: room.updates };
    fs.writeFileSync(path.join(dir, 'room.json.tmp'), JSON.stringify(doc));
    fs.renameSync(path.join(dir, 'room.json.tmp'), path.join(dir, 'room.json'));
  }

  function persistAsset(room, hash, bytes) {
    if (!options.dataDir) return;
    const dir = path.join(options.dataDir, room.id, 'assets');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, hash), bytes);
  }

  function onMessage(room, ws, data, isBinary) {
    if (isBinary) return;
    let msg;
    try {
      msg = JSON.parse(String(data));
    } catch (_) {
      sendJson(ws, { type: 'error', code: 'bad_message', error: 'Messages are JSON objects.' });
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    const payload = typeof msg.payload === 'string' && msg.payload ? msg.payload : null;
    switch (msg.type) {
      case 'sync': {
        if (!payload) return sendJson(ws, { type: 'error', code: 'bad_message', error: 'A sync carries a payload.' });
        if (readOnly) return sendJson(ws, { type: 'error', code: 'read_only', error: 'This room is read-only.' });
        if (!fits(room, payload.length))
          return sendJson(ws, { type: 'error', code: 'room_full', error: 'This room holds as much as the server keeps for a room.' });
        room.revision += 1;
        room.updates.push({ revision: room.revision, payload });
        room.bytes += payload.length;
        persist(room);
        if (revisions) sendJson(ws, { type: 'sync_ack', id: msg.id, revision: room.revision });
        for (const other of room.sockets) {
          if (other !== ws) sendJson(other, revisions ? { type: 'sync', payload, revision: room.revision } : { type: 'sync', payload });
        }
        return;
      }
      case 'snapshot': {
        if (!revisions || readOnly || !payload || !Number.isSafeInteger(msg.revision)) return;
        // A snapshot covers the updates up to its revision, and no further.
        if (msg.revision > room.revision || (room.snapshot && msg.revision <= room.snapshot.revision)) return;
        const kept = room.updates.filter((u) => u.revision > msg.revision);
        const freed = (room.snapshot ? room.snapshot.payload.length : 0) +
          room.updates.reduce((n, u) => n + u.payload.length, 0) - kept.reduce((n, u) => n + u.payload.length, 0);
        if (!fits(room, payload.length - freed)) return;
        room.snapshot = { revision: msg.revision, payload };
        room.updates = kept;
        room.bytes += payload.length - freed;
        persist(room);
        return;
      }
      case 'awareness':
        if (!payload) return;
        for (const other of room.sockets) if (other !== ws) sendJson(other, { type: 'awareness', payload });
        return;
      default:
        return;
    }
  }

  const wss = new WebSocketServer({ noServer: true, maxPayload: limits.message });
  wss.on('connection', (ws, room) => {
    room.sockets.add(ws);
    room.connections += 1;
    const leave = () => {
      room.sockets.delete(ws);
      forgetIfUnused(room);
    };
    ws.on('message', (data, isBinary) => onMessage(room, ws, data, isBinary));
    ws.on('close', leave);
    ws.on('error', leave);
    const init = { type: 'init', readOnly, updates: room.updates.map((u) => u.payload) };
    if (room.snapshot) init.snapshot = room.snapshot.payload;
    if (revisions) init.revision = room.revision;
    sendJson(ws, init);
  });

  function onAssetRequest(req, res, id, hash) {
    if (req.method === 'GET') {
      const bytes = rooms.get(id) && rooms.get(id).assets.get(hash);
      if (!bytes) return answer(res, 404, { code: 'not_found' });
      return answer(res, 200, bytes, 'application/octet-stream');
    }
    if (req.method !== 'PUT') return answer(res, 405, { code: 'method_not_allowed' });
    if (readOnly) return answer(res, 403, { code: 'read_only' });
    if (refuseAssets) {
      // Read the body first, so the client sees the answer and not a reset.
      req.resume();
      req.on('end', () => answer(res, 507, { code: 'storage_full' }));
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limits.asset) {
        // Nothing more is read; the connection goes once the answer is out.
        if (!res.headersSent) {
          res.on('finish', () => req.destroy());
          answer(res, 413, { code: 'too_large' });
        }
        req.pause();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (size > limits.asset) return;
      const bytes = Buffer.concat(chunks);
      const room = roomOf(id);
      // Another upload under a stored name is refused: a sealed file of the
      // same bytes is sealed afresh each time, so the stored one stays and
      // the client is told that the name is taken care of.
      const stored = room.assets.get(hash);
      if (stored) return answer(res, 200, { ok: true, stored: false, identical: stored.equals(bytes) });
      if (!fits(room, bytes.length)) {
        forgetIfUnused(room);
        return answer(res, 507, { code: 'storage_full' });
      }
      room.assets.set(hash, bytes);
      room.bytes += bytes.length;
      persistAsset(room, hash, bytes);
      answer(res, 201, { ok: true });
    });
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    const m = ASSET_PATH.exec(url.pathname);
    if (!m) return answer(res, 404, { code: 'not_found' });
    if (!ROOM_ID.test(m[1]) || !ASSET_HASH.test(m[2])) return answer(res, 400, { code: 'bad_request' });
    return onAssetRequest(req, res, m[1], m[2]);
  });
  // Every socket, upgraded or not: close() must end them all, or its
  // promise waits for a socket that no room knows of.
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  server.on('upgrade', (req, socket, head) => {
    const m = SOCKET_PATH.exec(new URL(req.url, 'http://localhost').pathname);
    if (!m || !ROOM_ID.test(m[1])) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, roomOf(m[1])));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port || 0, '127.0.0.1', resolve);
  });
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}`,
    port,
    /** @param {string} id @returns {object|undefined} the room's stored state */
    room: (id) => rooms.get(id),
    /** Every stored byte of every room, as one buffer per item, for searching. */
    storedData() {
      const out = [];
      for (const room of rooms.values()) {
        out.push(Buffer.from(JSON.stringify({ snapshot: room.snapshot, updates: room.updates })));
        for (const bytes of room.assets.values()) out.push(bytes);
      }
      return out;
    },
    /** Ends every socket of a room at once, as a lost network does. */
    dropConnections(id) {
      const room = rooms.get(id);
      if (room) for (const ws of room.sockets) ws.terminate();
    },
    /** Forgets a room's updates and snapshot, as a server that lost its data. */
    forgetRoom(id) {
      const room = rooms.get(id);
      if (!room) return;
      room.updates = [];
      room.snapshot = null;
      room.bytes = [...room.assets.values()].reduce((n, b) => n + b.length, 0);
      persist(room);
    },
    close() {
      for (const room of rooms.values()) for (const ws of room.sockets) ws.terminate();
      wss.close();
      const closed = new Promise((resolve) => server.close(() => resolve()));
      server.closeAllConnections();
      for (const socket of sockets) socket.destroy();
      return closed;
    },
  };
}

async function main(argv) {
  const flag = (name) => argv.includes(name);
  const value = (name) => {
    const at = argv.indexOf(name);
    return at >= 0 ? argv[at + 1] : undefined;
  };
  const server = await startRoomServer({
    port: Number(value('--port') || 0),
    dataDir: value('--data'),
    revisions: !flag('--revisionless'),
    readOnly: flag('--read-only'),
    refuseAssets: flag('--refuse-assets'),
  });
  process.stdout.write(`room server listening on ${server.url}\n`);
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main(process.argv.slice(2)).catch((err) => {
    process.stderr.write(`${err && err.stack ? err.stack : err}\n`);
    process.exit(1);
  });
}
