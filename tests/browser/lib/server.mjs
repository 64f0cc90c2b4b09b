// Starts a server program for a browser test in a temporary start folder on free high ports,
// waits until it listens, and stops it again. General enough for every browser test:
//
//   const srv = await startServer({
//     program: path.join(buildDir, 'bin', 'orvane'),   // the executable
//     args: [],                  // extra arguments ("/port=N" is added when plain: true)
//     env: {},                   // extra environment
//     copy: ['assets', 'files', 'images'],  // folders copied from the program's folder (if present)
//     prepare: (startDir) => {}, // fill the start folder before the start (fixtures, audio files)
//     tls: true,                 // make cert.pem/key.pem/root.pem and listen with TLS (ORVANE_TLS_PORT)
//     plain: false,              // also a plain-HTTP listener on a second port (/port=N)
//     again: null,               // an earlier server's handle: start on its folder and ports
//   });                          //   (a restart; stop it with { keep: true } first)
//   srv.url        -> "https://127.0.0.1:<tlsPort>" (or the plain URL when tls is false)
//   srv.plainUrl   -> "http://127.0.0.1:<port>" when plain
//   srv.startDir, srv.child, srv.output() (stdout+stderr so far)
//   await srv.stop()  -> SIGTERM, waits for the exit (SIGKILL after 10 s, past the server's own
//                        8 s bound), removes the start folder;
//                        resolves to the exit code
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..', '..');

// A port that was free a moment ago (the kernel picks it).
export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const sock = net.connect({ port, host: '127.0.0.1' });
    sock.once('connect', () => { sock.destroy(); resolve(true); });
    sock.once('error', () => resolve(false));
  });
}

// Makes a local root CA and a server certificate for 127.0.0.1 and localhost in `dir`.
export function makeCertificates(dir) {
  execFileSync('bash', [path.join(repoRoot, 'scripts', 'make-cert'), dir], { stdio: 'ignore' });
}

export async function startServer(options) {
  const {
    program, args = [], env = {}, copy = ['assets', 'files', 'images'], prepare,
    tls = true, plain = false, timeoutMs = 15000, again = null,
  } = options;
  if (!program || !existsSync(program)) throw new Error(`no program at ${program}`);
  const startDir = again ? again.startDir : mkdtempSync(path.join(tmpdir(), 'orvane-start-'));
  if (!again) {
    const programDir = path.dirname(program);
    for (const folder of copy) {
      const from = path.join(programDir, folder);
      if (existsSync(from)) cpSync(from, path.join(startDir, folder), { recursive: true, dereference: true });
    }
    if (tls) makeCertificates(startDir);
    if (prepare) await prepare(startDir);
  }

  // A restart keeps the ports: the pages' origin, and with it what the browser stored, stays.
  const tlsPort = again ? again.tlsPort : await freePort();
  const port = again ? again.port : plain ? await freePort() : tlsPort;
  const fullArgs = [...args];
  if (plain || !tls) fullArgs.push(`/port=${port}`);
  const child = spawn(program, fullArgs, {
    cwd: startDir,
    env: {
      ...process.env,
      ORVANE_START_DIR: startDir,
      ORVANE_TLS_PORT: String(tlsPort),
      ORVANE_OPENER: 'true',  // never launch a real browser
      ORVANE_THREADS: process.env.ORVANE_THREADS || '4',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  let exitCode = null;
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    exitCode = code ?? (signal ? 128 : 1);
    resolve(exitCode);
  }));

  const deadline = Date.now() + timeoutMs;
  const waitFor = tls ? [tlsPort, ...(plain ? [port] : [])] : [port];
  for (const p of waitFor) {
    while (!(await canConnect(p))) {
      if (exitCode !== null) {
        rmSync(startDir, { recursive: true, force: true });
        throw new Error(`${path.basename(program)} ended (${exitCode}) before listening:\n${output}`);
      }
      if (Date.now() > deadline) {
        child.kill('SIGKILL');
        rmSync(startDir, { recursive: true, force: true });
        throw new Error(`${path.basename(program)} did not listen on ${p} within ${timeoutMs} ms:\n${output}`);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  return {
    child,
    startDir,
    port,
    tlsPort,
    url: tls ? `https://127.0.0.1:${tlsPort}` : `http://127.0.0.1:${port}`,
    plainUrl: plain || !tls ? `http://127.0.0.1:${port}` : null,
    output: () => output,
    async stop({ keep = false } = {}) {
      if (exitCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(timer);
      }
      if (!keep) rmSync(startDir, { recursive: true, force: true });
      return exitCode;
    },
  };
}
