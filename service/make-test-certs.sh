#!/usr/bin/env bash
# Makes a test CA and a server certificate for 127.0.0.1 / localhost.
#   service/make-test-certs.sh <folder>
# Writes ca.pem, ca.key, server.pem, server.key into <folder>; reuses them
# when they already exist.
set -euo pipefail
out="${1:?usage: make-test-certs.sh <folder>}"
mkdir -p "$out"
cd "$out"
[ -s server.pem ] && [ -s server.key ] && [ -s ca.pem ] && exit 0
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Tovu Test CA" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 600 ca.key server.key
