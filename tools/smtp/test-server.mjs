// An SMTP server on loopback for tests of the update mail: STARTTLS with the given certificate,
// AUTH PLAIN against one user, every accepted mail written to standard output as one JSON line.
//
//   node tools/smtp/test-server.mjs --key k.pem --cert c.pem --user u --password p [--mode m]
//
// Modes: "normal"; "no-starttls" (the server does not offer STARTTLS); "silent" (connections are
// accepted and never answered). The first line on standard output is {"port": <port>}.

import net from 'node:net';
import fs from 'node:fs';
import { parseArgs } from 'node:util';
import { SMTPServer } from 'smtp-server';

const { values } = parseArgs({
  options: {
    key: { type: 'string' },
    cert: { type: 'string' },
    user: { type: 'string', default: '' },
    password: { type: 'string', default: '' },
    mode: { type: 'string', default: 'normal' },
  },
});

function announce(server) {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
}

function silentServer() {
  const sockets = [];
  const server = net.createServer((socket) => sockets.push(socket));
  server.listen(0, '127.0.0.1', () => announce(server));
}

function smtpServer(offerStartTls) {
  const server = new SMTPServer({
    secure: false,
    key: values.key ? fs.readFileSync(values.key) : undefined,
    cert: values.cert ? fs.readFileSync(values.cert) : undefined,
    authMethods: ['PLAIN'],
    disabledCommands: offerStartTls ? [] : ['STARTTLS'],
    allowInsecureAuth: !offerStartTls,
    logger: false,
    onAuth(auth, session, callback) {
      if (auth.username === values.user && auth.password === values.password) {
        return callback(null, { user: auth.username });
      }
      return callback(new Error('Invalid username or password'));
    },
    onData(stream, session, callback) {
      const chunks = [];
      stream.on('data', (chunk) => chunks.push(chunk));
      stream.on('end', () => {
        process.stdout.write(
          JSON.stringify({
            from: session.envelope.mailFrom ? session.envelope.mailFrom.address : '',
            to: session.envelope.rcptTo.map((r) => r.address),
            user: session.user,
            secure: session.secure,
            data: Buffer.concat(chunks).toString('utf8'),
          }) + '\n',
        );
        callback();
      });
    },
  });
  server.on('error', (err) => process.stderr.write(`smtp: ${err.message}\n`));
  server.listen(0, '127.0.0.1', () => announce(server.server));
}

if (values.mode === 'silent') {
  silentServer();
} else {
  smtpServer(values.mode !== 'no-starttls');
}
