#!/bin/sh
# stunnel_setup.sh DIR: a test CA and server certificates in DIR:
#   srv.pem (localhost, 127.0.0.1, signed by ca.pem), expired.pem (same names, expired),
#   self.pem (self-signed localhost), wrong.pem (name wrong.example, signed by ca.pem).
set -e
D=$1
cd "$D"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=peer-test-ca \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
sign() {  # sign NAME SAN DAYS-OFFSET-ARGS
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$2" > "$1.ext"
}
sign srv "DNS:localhost,IP:127.0.0.1"
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile srv.ext -out srv.pem 2>/dev/null
sign wrong "DNS:wrong.example"
openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile wrong.ext -out wrong.pem 2>/dev/null
sign expired "DNS:localhost,IP:127.0.0.1"
# openssl x509 cannot back-date; the ca command can set both dates.
mkdir -p cadb; : > cadb/index.txt; echo 01 > cadb/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = $D/cadb/index.txt
serial = $D/cadb/serial
new_certs_dir = $D/cadb
certificate = $D/ca.pem
private_key = $D/ca.key
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
openssl ca -batch -notext -config ca.cnf -startdate 20200101000000Z -enddate 20200201000000Z \
  -extfile expired.ext -in expired.csr -out expired.pem 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout self.key -out self.pem 2>/dev/null
