# The simulated tablet's parts that the simulation and the tests of the whole program share.
# Sourced: defines functions only.

# A battery at 80 % on mains, in DIR as Wine reads it from /sys/class/power_supply.
mains_battery() {
  mkdir -p "$1/AC" "$1/BAT0"
  echo Mains > "$1/AC/type"; echo 1 > "$1/AC/online"
  echo Battery > "$1/BAT0/type"; echo Charging > "$1/BAT0/status"
  echo 7600000 > "$1/BAT0/voltage_now"; echo 5000000 > "$1/BAT0/charge_full"
  echo 4000000 > "$1/BAT0/charge_now"; echo 1000000 > "$1/BAT0/current_now"
}

# The firmware's MSDM table holding the product key KEY, in hexadecimal as the stand-in tools keep it.
msdm_table() {
  python3 - "$1" <<'PY'
import struct, sys
key = sys.argv[1].encode()
body = b"MSDM" + struct.pack("<I", 56 + len(key)) + b"\x03\x00" + b"MORVAN" + b"VOXA    " + struct.pack("<I", 1) \
     + b"MRVN" + struct.pack("<I", 1) + struct.pack("<IIIII", 1, 0, 1, 0, len(key)) + key
body = body[:9] + bytes([(0x100 - sum(body) % 0x100) % 0x100]) + body[10:]
print(body.hex().upper())
PY
}

# The manifest that offers 1.10 (09/01/2025) to a tablet on 1.09 (05/20/2025), on standard output:
#   offer_manifest IMAGE_URL IMAGE_MD5 ENGLISH CHINESE [EXTRA_RELEASE_ELEMENT]
offer_manifest() {
  cat <<XML
<?xml version="1.0" encoding="UTF-8"?>
<update>
  <map date="05/20/2025" ver="1.09"/>
  <map date="09/01/2025" ver="1.10"/>
  <device latestversion="1.10">
    <version current="1.09" dest="1.10">
      <release>
        <url>$1</url>
        <md5>$2</md5>${5:+
        $5}
        <description language="en">$3</description>
        <description language="zh">$4</description>
      </release>
    </version>
  </device>
</update>
XML
}
