#!/bin/sh
# Makes a SoftHSM2 token holding a smart card's PIV authentication key pair and certificate, and
# the certificates of a TLS server that asks for it.
#
#   make_token.sh FOLDER TOKEN_LABEL PIN
#
# In FOLDER: softhsm2.conf (tokens under FOLDER/tokens), ca.pem, server.pem and server.key (for
# "localhost" and 127.0.0.1, signed by the CA), client.pem (the card's certificate, signed by the
# CA). The card's objects carry the labels "Certificate for PIV Authentication" and
# "PIV AUTH key". Prints "slot=N" with the slot SoftHSM gave the token.
set -eu
folder=$1
label=$2
pin=$3
module=/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so
mkdir -p "$folder/tokens"
cd "$folder"
cat > softhsm2.conf <<CONF
directories.tokendir = $folder/tokens
objectstore.backend = file
log.level = ERROR
CONF
export SOFTHSM2_CONF="$folder/softhsm2.conf"

slot=$(softhsm2-util --init-token --free --label "$label" --so-pin 87654321 --pin "$pin" |
       sed -n 's/.*reassigned to slot \([0-9]*\).*/\1/p')

certtool --generate-privkey --key-type=rsa --bits=2048 --outfile ca.key 2>/dev/null
printf 'cn = Corvanes Test CA\nca\ncert_signing_key\nexpiration_days = 30\n' > ca.tmpl
certtool --generate-self-signed --load-privkey ca.key --template ca.tmpl --outfile ca.pem 2>/dev/null

certtool --generate-privkey --key-type=rsa --bits=2048 --outfile server.key 2>/dev/null
printf 'cn = localhost\ndns_name = localhost\nip_address = 127.0.0.1\ntls_www_server\nencryption_key\nsigning_key\nexpiration_days = 30\n' > server.tmpl
certtool --generate-certificate --load-privkey server.key --load-ca-certificate ca.pem --load-ca-privkey ca.key \
  --template server.tmpl --outfile server.pem 2>/dev/null

certtool --generate-privkey --key-type=rsa --bits=2048 --outfile client.key 2>/dev/null
printf 'cn = Card Holder\ntls_www_client\nsigning_key\nexpiration_days = 30\n' > client.tmpl
certtool --generate-certificate --load-privkey client.key --load-ca-certificate ca.pem --load-ca-privkey ca.key \
  --template client.tmpl --outfile client.pem 2>/dev/null
certtool --certificate-info --infile client.pem --outder --outfile client.der 2>/dev/null
certtool --key-info --infile client.key --outder --outfile client.key.der 2>/dev/null
rm -f client.key

pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" --write-object client.key.der \
  --type privkey --label "PIV AUTH key" --id 01 >/dev/null 2>&1
pkcs11-tool --module "$module" --token-label "$label" --login --pin "$pin" --write-object client.der \
  --type cert --label "Certificate for PIV Authentication" --id 01 >/dev/null 2>&1
rm -f client.key.der
echo "slot=$slot"
