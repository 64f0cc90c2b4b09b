// Starts a server program for a browser test in a temporary start folder on ports the system
// picks, waits until it names them on its console ("listening on http(s)://...:PORT"), and stops
// it again. General enough for every browser test:
//
//   const srv = await startServer({
//     program: path.join(buildDir, 'bin', 'orvane'),   // the executable
//     args: [],                  // extra arguments
//     env: {},                   // extra environment
//     copy: ['assets', 'files', 'images'],  // folders copied from the program's folder (if present)
//     prepare: (startDir) => {}, // fill the start folder before the start (fixtures, audio files)
//     tls: true,                 // make cert.pem/key.pem/root.pem and listen with TLS (ORVANE_TLS_PORT)
//     plain: false,              // also a plain-HTTP main listener (ORVANE_HTTP_PORT)
//     again: null,               // an earlier server's handle: start on its folder and ports
//     timeoutMs: 60000,          //   (a restart; stop it with { keep: true } first)
//   });                          // how long the listeners may take to come up
//   srv.url        -> "https://127.0.0.1:<tlsPort>" (or the plain URL when tls is false)
//   srv.plainUrl   -> "http://127.0.0.1:<port>" when plain or tls is false
//   srv.tlsPort, srv.port (the plain port, or the TLS port when there is no plain listener)
//   srv.startDir, srv.child, srv.output() (stdout+stderr so far)
//   await srv.stop()  -> SIGTERM, waits for the exit (SIGKILL after 10 s, past the server's own
//                        8 s bound), removes the start folder;
//                        resolves to the exit code
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..', '..');

// The ports the console names so far: { https, http } (each undefined until its line came).
function listeners(output) {
  const found = {};
  for (const m of output.matchAll(/listening on (https?):\/\/\S+:(\d+)/g)) found[m[1]] = Number(m[2]);
  return found;
}

// Makes a local root CA and a server certificate for 127.0.0.1 and localhost in `dir`.
export function makeCertificates(dir) {
  execFileSync('bash', [path.join(repoRoot, 'scripts', 'make-cert'), dir], { stdio: 'ignore' });
}

export async function startServer(options) {
  const {
    program, args = [], env = {}, copy = ['assets', 'files', 'images'], prepare,
    tls = true, plain = false, timeoutMs = 60000, again = null,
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

  // Ports the system picks; a restart keeps the ones the first run got: the pages' origin, and
  // with it what the browser stored, stays.
  const plainListener = plain || !tls;
  const child = spawn(program, [...args], {
    cwd: startDir,
    env: {
      ...process.env,
      ORVANE_START_DIR: startDir,
      ORVANE_TLS_PORT: again?.tlsPort ? String(again.tlsPort) : '0',
      ...(plainListener ? { ORVANE_HTTP_PORT: again ? String(again.port) : '0' } : {}),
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

  // The console names every listener once all are up.
  const listening = () => {
    const found = listeners(output);
    return (!tls || found.https) && (!plainListener || found.http) ? found : null;
  };
  const named = await new Promise((resolve, reject) => {
    const fail = (message) => {
      clearTimeout(timer);
      child.stdout.off('data', check);
      child.stderr.off('data', check);
      rmSync(startDir, { recursive: true, force: true });
      reject(new Error(message));
    };
    const check = () => {
      const found = listening();
      if (!found) return;
      clearTimeout(timer);
      child.stdout.off('data', check);
      child.stderr.off('data', check);
      resolve(found);
    };
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      fail(`${path.basename(program)} did not name its listeners within ${timeoutMs} ms:\n${output}`);
    }, timeoutMs);
    exited.then((code) => {
      if (!listening()) fail(`${path.basename(program)} ended (${code}) before listening:\n${output}`);
    });
    child.stdout.on('data', check);
    child.stderr.on('data', check);
    check();
  });
  const tlsPort = tls ? named.https : null;
  const port = plainListener ? named.http : tlsPort;

  return {
    child,
    startDir,
    port,
    tlsPort,
    url: tls ? `https://127.0.0.1:${tlsPort}` : `http://127.0.0.1:${port}`,
    plainUrl: plainListener ? `http://127.0.0.1:${port}` : null,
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
