// An S3-compatible server for the tests, on 127.0.0.1: one account with the
// given key id and secret, one bucket, signatures checked. Prints
// "S3_READY <port>" once it listens, then "S3_REQUEST <method> <path>
// <status>" for every request it answered.
//
//   node server.js <folder> <access key id> <secret> <bucket> [port]
'use strict';
const S3rver = require('@20minutes/s3rver');
const AWSAccount = require('@20minutes/s3rver/lib/models/account');

const [dir, keyId, secret, bucket, port] = process.argv.slice(2);
if (!dir || !keyId || !secret || !bucket) {
  console.error('usage: server.js <folder> <access key id> <secret> <bucket> [port]');
  process.exit(2);
}
new AWSAccount(123456789012, 'tavro-test').createKeyPair(keyId, secret);
const server = new S3rver({
  address: '127.0.0.1',
  port: Number(port || 0),
  silent: true,
  directory: dir,
  vhostBuckets: false,
  configureBuckets: [{ name: bucket, configs: [] }],
});
server.middleware.unshift(async (ctx, next) => {
  try {
    await next();
  } finally {
    console.log(`S3_REQUEST ${ctx.method} ${ctx.path} ${ctx.status}`);
  }
});
server
  .run()
  .then((addr) => console.log('S3_READY ' + addr.port))
  .catch((err) => {
    console.error(String(err));
    process.exit(1);
  });
