#!/usr/bin/env bash
# The release as CI can make it: a throw-away self-signed code-signing certificate made on the
# spot (never shipped, gone at the end), scripts/release.sh with it, and then what a maker would
# check before shipping: every program's signature verifies against that certificate and names it,
# a changed byte breaks it, the SHA-256 list and the zip hold the shipping folder, and the signed
# 64-bit programs still run under Wine (there is no 32-bit Wine here; those are verified only).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
. scripts/lib.sh

fail() { echo "check-release: $*" >&2; exit 1; }

certs=$(mktemp -d)
on_exit 'rm -rf "$certs"'
chmod 700 "$certs"

# Without a certificate there is no release, and nothing is built.
if env -u BIOS_SIGN_PFX -u BIOS_SIGN_PASSWORD bash scripts/release.sh >/dev/null 2>"$certs/refusal.txt"; then
  fail "release.sh made a release without a certificate"
fi
grep -q "BIOS_SIGN_PFX" "$certs/refusal.txt" || fail "the refusal does not say what is missing"
subject="BIOS Upgrade throw-away CI signer $(date -u +%Y%m%d%H%M%S)"
password=$(openssl rand -hex 16)
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=$subject" \
        -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
        -keyout "$certs/key.pem" -out "$certs/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$certs/key.pem" -in "$certs/cert.pem" -out "$certs/signer.pfx" \
        -passout "fd:3" 3< <(printf '%s' "$password")

# Without the manifest key there is no release either, unless that is asked for by name.
if BIOS_SIGN_PFX="$certs/signer.pfx" BIOS_SIGN_PASSWORD="$password" BIOS_SIGN_CAFILE="$certs/cert.pem" \
   env -u BIOS_MANIFEST_PUBLIC_KEY bash scripts/release.sh >/dev/null 2>"$certs/refusal.txt"; then
  fail "release.sh made a wizard without the manifest key"
fi
grep -q -- "--unsigned-manifest" "$certs/refusal.txt" || fail "the refusal does not name --unsigned-manifest"

# The tests' public key (tests/CMakeLists.txt): a wizard that takes only manifests signed with it.
manifest_key=$(sed -n 's/^ *"\([0-9a-f]\{128\}\)")$/\1/p' tests/CMakeLists.txt)
[ ${#manifest_key} -eq 128 ] || fail "no test manifest key in tests/CMakeLists.txt"

# The maker's firmware tools: files of the test's own making, listed as the maker lists them.
tools=(oa3tool.exe fptw.exe afuwin.exe AFUWINx64.exe)
mkdir "$certs/tools"
for tool in "${tools[@]}"; do openssl rand 4096 >"$certs/tools/$tool"; done
(cd "$certs/tools" && sha256sum "${tools[@]}") >"$certs/tools/tools.sha256"
release() {  # release LIST [ARGUMENTS]: release.sh with the certificate, the key and that list
  local list=$1
  shift
  BIOS_SIGN_PFX="$certs/signer.pfx" BIOS_SIGN_PASSWORD="$password" BIOS_SIGN_CAFILE="$certs/cert.pem" \
    BIOS_MANIFEST_PUBLIC_KEY="$manifest_key" BIOS_RELEASE_FILES="$list" bash scripts/release.sh "$@"
}
# A list that is not the tools' is refused, before anything is built, saying why.
good=$(cat "$certs/tools/tools.sha256")
other_digest=$(printf 'other' | sha256sum | cut -d' ' -f1)
while IFS='|' read -r what list_text said; do
  printf '%b\n' "$list_text" >"$certs/tools/bad.sha256"
  if release "$certs/tools/bad.sha256" >/dev/null 2>"$certs/refusal.txt"; then fail "release.sh took a list with $what"; fi
  grep -q -- "$said" "$certs/refusal.txt" || { cat "$certs/refusal.txt" >&2; fail "the refusal of a list with $what does not say \"$said\""; }
done <<ROWS
a tool missing|$(grep -v fptw.exe <<<"$good" | sed -z 's/\n/\\n/g')|no line for fptw.exe
a tool twice|$(sed -z 's/\n/\\n/g' <<<"$good")$(head -1 <<<"$good")|named twice
a digest that is not the file's|$(sed "s/^[0-9a-f]*  fptw.exe$/$other_digest  fptw.exe/" <<<"$good" | sed -z 's/\n/\\n/g')|fptw.exe has the SHA-256
another name|$(sed -z 's/\n/\\n/g' <<<"$good")$other_digest  setup.exe|setup.exe is none of the firmware tools
a path|$(sed 's|  oa3tool.exe$|  ../oa3tool.exe|' <<<"$good" | sed -z 's/\n/\\n/g')|not a line of the list
ROWS
if env -u BIOS_RELEASE_FILES BIOS_SIGN_PFX="$certs/signer.pfx" BIOS_SIGN_PASSWORD="$password" \
   BIOS_SIGN_CAFILE="$certs/cert.pem" BIOS_MANIFEST_PUBLIC_KEY="$manifest_key" \
   bash scripts/release.sh >/dev/null 2>"$certs/refusal.txt"; then
  fail "release.sh made a release without the list of the firmware tools"
fi
grep -q "BIOS_RELEASE_FILES" "$certs/refusal.txt" || fail "the refusal does not name BIOS_RELEASE_FILES"

release "$certs/tools/tools.sha256" | tee "$certs/release.txt"
grep -q "takes only manifests signed with the given key" "$certs/release.txt" || fail "the release does not say it is keyed"

version=$(project_version)
out="$root/build/release"
ship="$out/BiosUpgrade-$version"
programs=(x64/BiosUpgrade.exe x86/BiosUpgrade.exe publisher/x64/BiosPublish.exe publisher/x86/BiosPublish.exe)

for p in "${programs[@]}"; do
  log=$(osslsigncode verify -CAfile "$certs/cert.pem" -in "$ship/$p" 2>&1) || fail "$p: the signature does not verify"
  grep -q "Subject: /CN=$subject" <<<"$log" || fail "$p: not signed by the given certificate"
  # Stripped: no symbol table left.
  if x86_64-w64-mingw32-objdump -t "$ship/$p" 2>/dev/null | grep -q '\.text'; then fail "$p: symbols were shipped"; fi
done
# A signature that cannot fail proves nothing: one changed byte must break it.
cp "$ship/x64/BiosUpgrade.exe" "$certs/tampered.exe"
printf '\x90' | dd of="$certs/tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$certs/cert.pem" -in "$certs/tampered.exe" >/dev/null 2>&1; then
  fail "a changed program still verifies"
fi

(cd "$ship" && sha256sum --quiet -c SHA256SUMS) || fail "the SHA-256 list does not match the folder"
for f in "${programs[@]}" {x64,x86}/{default.xml,zh.xml,banner.png,banner-2x.png,oa3tool.exe,fptw.exe,afuwin.exe,AFUWINx64.exe}; do
  grep -q "  $f\$" "$ship/SHA256SUMS" || fail "the SHA-256 list lacks $f"
done
(cd "$out" && sha256sum --quiet -c "BiosUpgrade-$version.zip.sha256") || fail "the zip's SHA-256 does not match"
python3 - "$out/BiosUpgrade-$version.zip" "$ship" <<'PY' || fail "the zip does not hold the shipping folder"
import os, sys, zipfile
zip_path, ship = sys.argv[1], sys.argv[2]
base = os.path.basename(ship)
with zipfile.ZipFile(zip_path) as z:
    for folder, _, files in os.walk(ship):
        for f in files:
            path = os.path.join(folder, f)
            with open(path, "rb") as local:
                if z.read(base + "/" + os.path.relpath(path, ship)) != local.read():
                    sys.exit(1)
PY

# The signed programs still start and run their own code.
use_wine_prefix
set +e
usage=$("$WINE" "$ship/publisher/x64/BiosPublish.exe" 2>&1)
code=$?
set -e
[ $code -eq 2 ] || fail "the signed BiosPublish.exe ended with $code, not its usage code 2"
grep -q "BiosPublish check MANIFEST" <<<"$usage" || fail "the signed BiosPublish.exe did not print its usage"
# An unattended start with a switch it does not know ends at once with 1639, before it looks at
# anything; the launcher hands on only the low 8 bits of the exit code (1639 = 0x667).
set +e
"$WINE" "$ship/x64/BiosUpgrade.exe" /quiet /no-such-switch >/dev/null 2>&1
code=$?
set -e
[ $code -eq $((1639 & 255)) ] || fail "the signed BiosUpgrade.exe ended with $code, not 1639's low byte"
# The shipped wizard is pinned: with one of the maker's tools changed in its folder it ends at once
# with 35, before it runs a tool or looks at the network.
cp -r "$ship/x64" "$certs/changed"
printf 'x' >>"$certs/changed/fptw.exe"
set +e
"$WINE" "$certs/changed/BiosUpgrade.exe" /quiet >/dev/null 2>&1
code=$?
set -e
[ $code -eq 35 ] || fail "the shipped BiosUpgrade.exe ended with $code beside a changed tool, not 35"
echo "check-release: the release verifies and runs"
