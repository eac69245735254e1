// Collaboration rooms through the loopback room server (tests/room_server,
// run as its own process): an edit's trip from host to guest, and the host's
// upload of a 200-file project, each against the same bytes over a plain
// WebSocket relay (this script re-run with "--relay") in the same run.
//
//   node bench/bench_collab_room.mjs [edits]   (default 300)
import { spawn } from 'node:child_process';
import { performance } from 'node:perf_hooks';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import WebSocket, { WebSocketServer } from 'ws';
import * as Y from 'yjs';
import * as awarenessProtocol from 'y-protocols/awareness';
import { createCollabRoomClient, ASSET_UPLOADS_IN_FLIGHT } from '../web-src/collab/room_client.js';
import { newRoomId, newRoomKeyText } from '../web-src/collab/room_crypto.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVER = path.join(here, '..', 'tests', 'room_server', 'server.mjs');
const UPLOAD_RUNS = 7;

// The baseline: every message to a path goes to the other sockets on that
// path; on "/sink" binary messages are counted and "n" answers "done" after
// n of them.
function runRelay() {
  const server = http.createServer();
  const wss = new WebSocketServer({ server, maxPayload: 64 * 1024 * 1024 });
  const byPath = new Map();
  wss.on('connection', (ws, req) => {
    const key = req.url;
    if (!byPath.has(key)) byPath.set(key, new Set());
    const peers = byPath.get(key);
    peers.add(ws);
    let expect = -1;
    let got = 0;
    ws.on('message', (data, isBinary) => {
      if (key === '/sink') {
        if (!isBinary) expect = Number(String(data));
        else got += 1;
        if (got === expect) { ws.send('done'); got = 0; expect = -1; }
        return;
      }
      for (const other of peers) if (other !== ws) other.send(data, { binary: isBinary });
    });
    ws.on('close', () => peers.delete(ws));
  });
  server.listen(0, '127.0.0.1', () => process.stdout.write(`room server listening on http://127.0.0.1:${server.address().port}\n`));
}

function startChild(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (\S+)/.exec(out);
      if (m) resolve({ url: m[1], stop: () => child.kill('SIGTERM') });
    });
    child.once('exit', (code) => reject(new Error(`${args.join(' ')} ended (${code})`)));
  });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The page's fetch, for the room client's PUT and GET of stored files, on
// node's http module with kept-alive connections: node's own fetch spends
// over a millisecond of its own on every loopback request.
const agent = new http.Agent({ keepAlive: true });
function httpFetch(url, init = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: init.method || 'GET', agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const body = Buffer.concat(chunks);
        resolve({
          ok: res.statusCode >= 200 && res.statusCode < 300,
          status: res.statusCode,
          json: async () => JSON.parse(String(body)),
          arrayBuffer: async () => body.buffer.slice(body.byteOffset, body.byteOffset + body.length),
        });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(init.body ? Buffer.from(init.body.buffer, init.body.byteOffset, init.body.byteLength) : undefined);
  });
}

function client() {
  return createCollabRoomClient({
    Y, awarenessProtocol, WebSocket, fetch: httpFetch, crypto: globalThis.crypto,
    setTimeout, clearTimeout, setInterval, clearInterval, settings: () => ({ displayName: 'Bench' }),
  });
}

function waitFor(check) {
  return new Promise((resolve) => {
    const poll = () => (check() ? resolve() : setImmediate(poll));
    poll();
  });
}

const openSocket = (url) => new Promise((resolve, reject) => {
  const ws = new WebSocket(url);
  ws.once('open', () => resolve(ws));
  ws.once('error', reject);
});

async function roomEditTrips(serverUrl, edits) {
  const invite = { roomId: newRoomId(crypto), keyB64: newRoomKeyText(crypto), serverBase: serverUrl };
  const host = client();
  const guest = client();
  await host.joinCollabRoom(invite);
  const text = host.room.yfiles;
  host.room.ydoc.transact(() => text.set('main.tex', new Y.Text('\\section{Bench}\n')), 'seed');
  await guest.joinCollabRoom(invite);
  await waitFor(() => guest.room.yfiles.has('main.tex') && !host.hasPendingWrites());
  const hostText = host.room.yfiles.get('main.tex');
  let lastEdit = null;
  host.room.ydoc.on('update', (update) => { lastEdit = update; });
  const trips = [];
  let arrived = 0;
  guest.room.ydoc.on('update', (_u, origin) => { if (origin === 'remote') arrived += 1; });
  for (let i = 0; i < edits; i++) {
    const before = arrived;
    const t0 = performance.now();
    hostText.insert(hostText.length, 'x');
    await waitFor(() => arrived > before);
    trips.push(performance.now() - t0);
    await waitFor(() => !host.hasPendingWrites());
  }
  // The baseline relays a frame of the size the server relayed for one edit.
  const frame = JSON.stringify({ type: 'sync', payload: await host.sealRoomPayload(lastEdit), revision: edits + 1 });
  host.leaveCollabRoom();
  guest.leaveCollabRoom();
  return { median: median(trips), frameBytes: frame.length, frame };
}

async function plainEditTrips(relayUrl, edits, frame) {
  const url = relayUrl.replace(/^http/, 'ws') + '/edits';
  const a = await openSocket(url);
  const b = await openSocket(url);
  const trips = [];
  for (let i = 0; i < edits; i++) {
    const t0 = performance.now();
    await new Promise((resolve) => {
      b.once('message', resolve);
      a.send(frame);
    });
    trips.push(performance.now() - t0);
  }
  a.close();
  b.close();
  return median(trips);
}

// 170 text files of a few KB and 30 figures of tens of KB, the same every run.
function project() {
  let seed = 7;
  const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const files = [];
  for (let i = 0; i < 170; i++) {
    const lines = [];
    for (let l = 0; l < 40 + (i % 60); l++) lines.push(`Line ${l} of section ${i}: $a_${l} + b_${i} = c$ and some prose ${rand().toString(36)}.`);
    files.push({ relPath: `sections/s${i}.tex`, text: lines.join('\n') });
  }
  for (let i = 0; i < 30; i++) {
    const bytes = new Uint8Array(20000 + i * 1000);
    for (let k = 0; k < bytes.length; k++) bytes[k] = (rand() * 256) | 0;
    files.push({ relPath: `figures/f${i}.png`, bytes });
  }
  return files;
}

async function roomUpload(serverUrl, files) {
  const host = client();
  await host.joinCollabRoom({ roomId: newRoomId(crypto), keyB64: newRoomKeyText(crypto), serverBase: serverUrl });
  host.room.assetMemoryCache.clear();
  const stored = new Map(files.filter((f) => f.bytes).map((f) => [f.relPath, f.bytes]));
  const t0 = performance.now();
  host.room.ydoc.transact(() => {
    for (const f of files) if (f.text !== undefined) host.room.yfiles.set(f.relPath, new Y.Text(f.text));
  }, 'seed');
  let textsMs = 0;
  const textsAcknowledged = waitFor(() => !host.hasPendingWrites()).then(() => { textsMs = performance.now() - t0; });
  // As the host's upload does: the stored files go while the texts are sent,
  // a few PUTs at a time.
  await host.uploadRoomAssets([...stored.keys()], async (relPath) => stored.get(relPath));
  const filesMs = performance.now() - t0;
  await textsAcknowledged;
  await waitFor(() => !host.hasPendingWrites());
  const ms = performance.now() - t0;
  host.leaveCollabRoom();
  return { ms, textsMs, filesMs };
}

async function plainUpload(relayUrl, files) {
  const ws = await openSocket(relayUrl.replace(/^http/, 'ws') + '/sink');
  const t0 = performance.now();
  const done = new Promise((resolve) => ws.once('message', resolve));
  ws.send(String(files.length));
  const enc = new TextEncoder();
  for (const f of files) ws.send(f.bytes || enc.encode(f.text), { binary: true });
  await done;
  const ms = performance.now() - t0;
  ws.close();
  return ms;
}

async function main() {
  const edits = Number(process.argv[2]) || 300;
  const room = await startChild([SERVER]);
  const relay = await startChild([fileURLToPath(import.meta.url), '--relay']);
  try {
    const trips = await roomEditTrips(room.url, edits);
    const plain = await plainEditTrips(relay.url, edits, trips.frame);
    console.log(`edit host to guest: ${trips.median.toFixed(2)} ms median of ${edits} (plain WebSocket relay of a ${trips.frameBytes}-byte frame ${plain.toFixed(2)} ms; ratio ${(trips.median / plain).toFixed(2)}x)  target < 50 ms: ${trips.median < 50 ? 'met' : 'MISSED'}`);

    const files = project();
    const bytes = files.reduce((n, f) => n + (f.bytes ? f.bytes.length : Buffer.byteLength(f.text)), 0);
    // One run of each first, so that neither is measured before the JIT has seen it.
    await roomUpload(room.url, files);
    await plainUpload(relay.url, files);
    const roomMs = [];
    const plainMs = [];
    const textsMs = [];
    const filesMs = [];
    for (let i = 0; i < UPLOAD_RUNS; i++) {
      const run = await roomUpload(room.url, files);
      roomMs.push(run.ms);
      textsMs.push(run.textsMs);
      filesMs.push(run.filesMs);
      plainMs.push(await plainUpload(relay.url, files));
    }
    const ratio = median(roomMs) / median(plainMs);
    console.log(`host upload of ${files.length} files (${(bytes / 1048576).toFixed(1)} MiB): ${median(roomMs).toFixed(1)} ms median of ${UPLOAD_RUNS} (same bytes over a plain WebSocket ${median(plainMs).toFixed(1)} ms; ratio ${ratio.toFixed(2)}x)  target <= 2.00x: ${ratio <= 2 ? 'met' : 'MISSED'}`);
    const binaries = files.filter((f) => f.bytes).length;
    console.log(`  at the same time: ${files.length - binaries} texts in one sealed update acknowledged after ${median(textsMs).toFixed(1)} ms, ${binaries} stored files sealed and PUT ${ASSET_UPLOADS_IN_FLIGHT} at a time stored after ${median(filesMs).toFixed(1)} ms (medians)`);
  } finally {
    agent.destroy();
    room.stop();
    relay.stop();
  }
}

if (process.argv.includes('--relay')) runRelay();
else main().catch((err) => { console.error(err && err.stack ? err.stack : err); process.exit(1); });
