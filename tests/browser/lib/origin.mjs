// One origin for the pages while the server behind it stops and starts again: a TCP forwarder on
// a port the system gives, held until close(). What the browser stores for an origin (the
// recorder's takes) stays with it, and a restarted server need not get its old port back, which
// any other process may have taken meanwhile.
//
//   const origin = await holdOrigin(srv);   // origin.url -> "https://127.0.0.1:<held port>"
//   origin.to(null);                        // no server: connections are cut, as by a stopped one
//   origin.to(next);                        // the server started again
//   await origin.close();
import net from 'node:net';

const portOf = (srv) => (srv ? Number(new URL(srv.url).port) : null);

export async function holdOrigin(srv) {
  let target = portOf(srv);
  const open = new Set();
  const track = (s) => { open.add(s); s.on('close', () => open.delete(s)); };
  const server = net.createServer((client) => {
    track(client);
    client.on('error', () => {});
    if (target === null) { client.destroy(); return; }
    const upstream = net.connect({ port: target, host: '127.0.0.1' });
    track(upstream);
    upstream.on('error', () => {});
    // Either side gone ends both: the page sees what a server that went away shows it.
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `https://127.0.0.1:${port}`,
    to(next) {
      target = portOf(next);
      if (target === null) for (const s of open) s.destroy();
    },
    async close() {
      for (const s of open) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
