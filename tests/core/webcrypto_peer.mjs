// The other side of the interoperability test: what a WebCrypto client of the service
// does with a cloud vault record and a device key. Reads one JSON request on stdin and
// writes one JSON answer on stdout.
import { webcrypto } from 'node:crypto';

const subtle = webcrypto.subtle;
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));

async function vaultKey(passphrase, salt) {
  const material = await subtle.importKey('raw', new TextEncoder().encode(passphrase), 'PBKDF2', false, ['deriveKey']);
  return subtle.deriveKey({ name: 'PBKDF2', salt, iterations: 250000, hash: 'SHA-256' }, material,
    { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

async function seal(payload, passphrase, deviceId) {
  const salt = webcrypto.getRandomValues(new Uint8Array(16));
  const key = await vaultKey(passphrase, salt);
  const iv = webcrypto.getRandomValues(new Uint8Array(12));
  const data = await subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(payload)));
  const encryptedBlob = JSON.stringify({ iv: b64(iv), data: b64(new Uint8Array(data)) });
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(encryptedBlob));
  return { scopeType: 'user', vaultVersion: 1, salt: b64(salt), encryptedVaultKey: 'password-derived',
    encryptedBlob, blobSha256: b64(new Uint8Array(digest)), deviceId };
}

async function open(record, passphrase) {
  const blob = JSON.parse(record.encryptedBlob);
  const key = await vaultKey(passphrase, unb64(record.salt));
  const plain = await subtle.decrypt({ name: 'AES-GCM', iv: unb64(blob.iv) }, key, unb64(blob.data));
  const digest = await subtle.digest('SHA-256', new TextEncoder().encode(record.encryptedBlob));
  return { plaintext: new TextDecoder('utf-8', { fatal: true }).decode(plain), blobSha256: b64(new Uint8Array(digest)) };
}

async function deviceKey(publicJwk) {
  const theirs = await subtle.importKey('jwk', publicJwk, { name: 'ECDH', namedCurve: 'P-256' }, true, []);
  const reexported = await subtle.exportKey('jwk', theirs);
  const mine = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const bits = await subtle.deriveBits({ name: 'ECDH', public: theirs }, mine.privateKey, 256);
  return { reexported, peerJwk: await subtle.exportKey('jwk', mine.publicKey), sharedSecret: b64(new Uint8Array(bits)) };
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', async () => {
  const request = JSON.parse(input);
  try {
    let answer;
    if (request.mode === 'seal') answer = await seal(request.payload, request.passphrase, request.deviceId);
    else if (request.mode === 'open') answer = await open(request.record, request.passphrase);
    else answer = await deviceKey(request.jwk);
    process.stdout.write(JSON.stringify(answer));
  } catch (error) {
    process.stdout.write(JSON.stringify({ error: String(error) }));
  }
});
