#!/usr/bin/env bash
# policy_fuzz_seeds.sh FOLDER: writes the policy-file fuzz target's seeds into FOLDER: policy
# documents as hosts write them (by hand, with the usual editors' declarations, comments and
# byte-order marks), and XML files Debian's packages ship, each behind the target's two mode
# bytes as an HTTP answer (with and without a meta-policy header) and as a socket reply.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
n=0
doc() { printf '%s' "$1" > "$tmp/doc$n"; n=$((n + 1)); }
doc '<?xml version="1.0"?>
<!DOCTYPE cross-domain-policy SYSTEM "http://www.example.org/xml/dtds/cross-domain-policy.dtd">
<cross-domain-policy>
  <site-control permitted-cross-domain-policies="master-only"/>
  <allow-access-from domain="*.example" secure="false"/>
  <allow-access-from domain="a.example" to-ports="507,516-523,5001"/>
  <allow-http-request-headers-from domain="*" headers="SOAPAction, X-*"/>
</cross-domain-policy>'
doc "$(printf '\xEF\xBB\xBF')<?xml version='1.0' encoding='UTF-8'?><!-- site policy --><cross-domain-policy><allow-access-from domain='*' to-ports='*'/></cross-domain-policy>"
doc '<cross-domain-policy><site-control permitted-cross-domain-policies="by-content-type"/><allow-access-from domain="10.0.0.1"/><allow-access-from domain="a.example" secure="true"/></cross-domain-policy>'
doc '<cross-domain-policy><site-control permitted-cross-domain-policies="all"/><allow-access-from-identity><signatory><certificate fingerprint="01:02:03" fingerprint-algorithm="sha-1"/></signatory></allow-access-from-identity></cross-domain-policy>'
doc '<cross-domain-policy><site-control permitted-cross-domain-policies="none"/></cross-domain-policy>'
doc '<?xml version="1.0"?><cross-domain-policy><allow-access-from domain="*" to-ports="843"/><![CDATA[x]]></cross-domain-policy>'
doc '<cross-domain-policy><allow-access-from domain="a.example"></cross-domain-policy>'
for f in /etc/fonts/fonts.conf /usr/share/fontconfig/conf.avail/10-hinting-slight.conf \
         /usr/share/xml/dbus-1/catalog.xml /usr/share/dbus-1/session.conf; do
  [[ -f $f ]] && head -c 6000 "$f" > "$tmp/doc$n" && n=$((n + 1))
done
i=0
for d in "$tmp"/doc*; do
  # HTTP with a text/xml content type; with a meta-policy header line; a socket reply in pieces.
  { printf '\x04\x00'; cat "$d"; } > "$corpus/seed$i"
  { printf '\x02\x01by-content-type\n'; cat "$d"; } > "$corpus/seed$((i + 1))"
  { printf '\x80\x05'; cat "$d"; printf '\x00'; } > "$corpus/seed$((i + 2))"
  i=$((i + 3))
done
