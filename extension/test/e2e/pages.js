// Web pages for the browser under test, served on the loopback address (the machine has no
// internet): http://127.0.0.1:PORT/NAME is a page titled "Page NAME".

import http from 'node:http';

export async function startPageServer() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname.slice(1));
    if (name === 'favicon.ico') {
      response.writeHead(404).end();
      return;
    }
    const title = `Page ${name}`.replace(/[<&]/g, '');
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<!doctype html><title>${title}</title><p>${title}</p>`);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: (name) => `http://127.0.0.1:${port}/${name}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
