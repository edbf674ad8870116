#!/usr/bin/env bash
# Builds what the maker ships: both architectures in Release without tests or tools, symbols
# stripped, both programs signed with Authenticode and the signatures verified, then the shipping
# folder as a zip with a SHA-256 list. Output: build/release/BiosUpgrade-VERSION/ and its .zip.
#
# The maker's code-signing certificate comes from the environment, never from the tree:
#   BIOS_SIGN_PFX            the PKCS#12 file with the certificate (and its chain) and private key
#   BIOS_SIGN_PASSWORD       its password (handed to osslsigncode through a pipe, never an argument)
#   BIOS_SIGN_CAFILE         optional: the trusted roots to verify against (PEM); default the
#                            system's (/etc/ssl/certs/ca-certificates.crt)
#   BIOS_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server, so that the signature stays
#                            valid after the certificate expires
#   BIOS_MANIFEST_PUBLIC_KEY the public key the wizard demands manifests be signed with
#                            (BiosPublish keygen prints it)
#
#   BIOS_RELEASE_FILES       the maker's firmware tools for this release: a list as `sha256sum` prints
#                            it, one line "DIGEST  NAME" for each of oa3tool.exe, fptw.exe,
#                            afuwin.exe and AFUWINx64.exe (each once, no other name, no path), the
#                            files themselves in the list's folder. Made where the tools were
#                            received:  sha256sum oa3tool.exe fptw.exe afuwin.exe AFUWINx64.exe > tools.sha256
#
# The wizard is built pinned: it holds the SHA-256 of every file shipped beside it (those tools, both
# string tables and the two banner pictures) and refuses to use one that differs. A list that is not such a
# list, or a file that does not match its line, stops the release before anything is built.
#
# --unsigned-manifest builds a wizard without the key, one that takes unsigned manifests: without
# the switch a missing key is refused, so that such a wizard never ships by accident.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib.sh

fail() { echo "release: $*" >&2; exit 1; }
unsigned_manifest=0
for option in "$@"; do
  case $option in
    --unsigned-manifest) unsigned_manifest=1 ;;
    *) fail "no option $option (the only one is --unsigned-manifest)" ;;
  esac
done
[ -n "${BIOS_SIGN_PFX:-}" ] || fail "BIOS_SIGN_PFX must name the code-signing certificate (a .pfx file)"
[ -f "$BIOS_SIGN_PFX" ] || fail "no certificate file at $BIOS_SIGN_PFX"
[ -n "${BIOS_SIGN_PASSWORD+set}" ] || fail "BIOS_SIGN_PASSWORD must hold the certificate's password"
cafile="${BIOS_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}"
[ -f "$cafile" ] || fail "no trusted roots at $cafile"

# The key is given every time, so that a value left in the build's cache never ships.
key="${BIOS_MANIFEST_PUBLIC_KEY:-}"
if [ -n "$key" ] && [ "$unsigned_manifest" = 1 ]; then
  fail "BIOS_MANIFEST_PUBLIC_KEY and --unsigned-manifest contradict each other: give one"
fi
if [ -z "$key" ] && [ "$unsigned_manifest" = 0 ]; then
  fail "no BIOS_MANIFEST_PUBLIC_KEY: the wizard would take any manifest the server or the network gives it;" \
       "set the key (BiosPublish keygen prints it), or give --unsigned-manifest to ship such a wizard all the same"
fi

# The maker's tools, as the maker received them: every name once, every file matching its digest.
tools=(oa3tool.exe fptw.exe afuwin.exe AFUWINx64.exe)
list="${BIOS_RELEASE_FILES:-}"
[ -n "$list" ] || fail "BIOS_RELEASE_FILES must name the list of the firmware tools and their SHA-256 digests" \
                      "(sha256sum ${tools[*]} > tools.sha256, the files beside it)"
[ -f "$list" ] || fail "no list of the firmware tools at $list"
list_dir=$(cd "$(dirname "$list")" && pwd)
declare -A tool_digest=()
while IFS= read -r line || [ -n "$line" ]; do
  [ -n "$line" ] || continue
  [[ $line =~ ^([0-9a-fA-F]{64})\ [\ *]([^/\\]+)$ ]] \
    || fail "$list: not a line of the list (\"DIGEST  NAME\", NAME a bare file name): $line"
  digest=${BASH_REMATCH[1],,}
  name=${BASH_REMATCH[2]}
  known=0
  for tool in "${tools[@]}"; do [ "$name" = "$tool" ] && known=1; done
  [ $known = 1 ] || fail "$list: $name is none of the firmware tools (${tools[*]})"
  [ -z "${tool_digest[$name]:-}" ] || fail "$list: $name is named twice"
  [ -f "$list_dir/$name" ] || fail "$list: $name is not beside the list"
  actual=$(sha256sum "$list_dir/$name" | cut -d' ' -f1)
  [ "$actual" = "$digest" ] || fail "$list: $name has the SHA-256 $actual, not the $digest the list gives"
  tool_digest[$name]=$digest
done <"$list"
for tool in "${tools[@]}"; do
  [ -n "${tool_digest[$tool]:-}" ] || fail "$list: no line for $tool"
done

bash scripts/setup.sh >/dev/null

version=$(project_version)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

name="BiosUpgrade-$version"
out="$root/build/release"
ship="$out/$name"
rm -rf "$ship" "$out/$name.zip" "$out/$name.zip.sha256"
mkdir -p "$ship"
work=$(mktemp -d)
on_exit 'rm -rf "$work"'

# Everything the wizard reads beside it, pinned: the tools as the list gives them, the tables and
# the pictures as the build copies them from resources/.
pinned="$work/pinned.sha256"
for tool in "${tools[@]}"; do printf '%s  %s\n' "${tool_digest[$tool]}" "$tool"; done >"$pinned"
(cd resources && sha256sum default.xml zh.xml banner.png banner-2x.png) >>"$pinned"


sign() {  # sign FILE DESCRIPTION
  local file=$1 description=$2 signed="$work/signed.exe"
  local args=(sign -pkcs12 "$BIOS_SIGN_PFX" -h sha256 -n "$description" -in "$file" -out "$signed")
  [ -n "${BIOS_SIGN_TIMESTAMP_URL:-}" ] && args+=(-ts "$BIOS_SIGN_TIMESTAMP_URL")
  rm -f "$signed"
  osslsigncode "${args[@]}" -readpass <(printf '%s' "$BIOS_SIGN_PASSWORD") >/dev/null \
    || fail "signing $(basename "$file") failed"
  mv "$signed" "$file"
  osslsigncode verify -CAfile "$cafile" -in "$file" >"$work/verify.log" 2>&1 \
    || { cat "$work/verify.log" >&2; fail "the signature of $file does not verify"; }
  echo "release: signed and verified $(realpath --relative-to="$out" "$file")"
}

for arch in x86_64 i686; do
  case $arch in x86_64) folder=x64 ;; i686) folder=x86 ;; esac
  build="$root/build/release-$arch"
  bash scripts/build.sh "$arch" --into "$build" -DBIOS_BUILD_TESTS=OFF -DBIOS_BUILD_TOOLS=OFF \
       -DBIOS_MANIFEST_PUBLIC_KEY="$key" -DBIOS_PINNED_FILES="$pinned" --target BiosUpgrade BiosPublish >/dev/null
  # The tablet's folder: the wizard and what it reads beside it. The publisher is the maker's own
  # tool and has no place on a tablet.
  mkdir -p "$ship/$folder" "$ship/publisher/$folder"
  cp "$build/BiosUpgrade.exe" "$build/default.xml" "$build/zh.xml" "$build/banner.png" "$build/banner-2x.png" \
    "$ship/$folder/"
  for tool in "${tools[@]}"; do cp "$list_dir/$tool" "$ship/$folder/"; done
  # What ships is what the wizard pinned.
  (cd "$ship/$folder" && sha256sum --quiet -c "$pinned") || fail "the $folder folder does not hold the pinned files"
  cp "$build/BiosPublish.exe" "$ship/publisher/$folder/"
  for exe in "$ship/$folder/BiosUpgrade.exe" "$ship/publisher/$folder/BiosPublish.exe"; do
    "$arch-w64-mingw32-strip" --strip-all "$exe"
  done
  sign "$ship/$folder/BiosUpgrade.exe" "BIOS Upgrade"
  sign "$ship/publisher/$folder/BiosPublish.exe" "BIOS Publish"
done

(cd "$ship" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum > SHA256SUMS)
python3 - "$out" "$name" <<'PY'
import os, sys, zipfile
out, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for folder, _, files in sorted(os.walk(os.path.join(out, name))):
        for f in sorted(files):
            path = os.path.join(folder, f)
            z.write(path, os.path.relpath(path, out))
PY
(cd "$out" && sha256sum "$name.zip" > "$name.zip.sha256")
if [ -n "$key" ]; then
  echo "release: the wizard takes only manifests signed with the given key"
else
  echo "release: --unsigned-manifest: this wizard takes unsigned manifests"
fi
echo "release: the wizard uses only the files pinned beside it: $(cut -d' ' -f3 "$pinned" | tr '\n' ' ')"
echo "release: $out/$name.zip ($(cut -d' ' -f1 "$out/$name.zip.sha256"))"
