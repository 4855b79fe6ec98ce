#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Safe to run
# again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libsqlite3-dev libicu-dev sqlite3 libboost-dev
  libzip-dev libstemmer-dev libreoffice-writer-nogui libreoffice-calc-nogui libavformat-dev libavcodec-dev libavutil-dev
  libswresample-dev libqpdf-dev libpoppler-dev libpoppler-private-dev zlib1g-dev libzstd-dev poppler-utils
  libpng-dev libturbojpeg0-dev libgif-dev libwebp-dev libtiff-dev libopencv-imgproc-dev time ffmpeg
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev openssl python3 curl xvfb xauth xdotool imagemagick
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl
  libgstreamer1.0-dev
  chromium
  unzip zip
  desktop-file-utils libglib2.0-bin
  qpdf fonts-dejavu-core
  clang libclang-rt-14-dev
)

# Node.js and npm for the window's page: the machine's own when it has them,
# else Debian's.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The independent mDNS peer of the interop tests, run only inside the tests'
# own network namespaces: installed with services kept from starting, so
# that no system responder comes up on this machine's interfaces.
mdns_missing=()
for p in avahi-daemon avahi-utils dbus-daemon iproute2; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    mdns_missing+=("$p")
  fi
done
if [ ${#mdns_missing[@]} -gt 0 ]; then
  echo "setup: installing ${mdns_missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  policy=/usr/sbin/policy-rc.d
  placed=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    placed=yes
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${mdns_missing[@]}" || { [ -n "$placed" ] && "${sudo_cmd[@]}" rm -f "$policy"; exit 1; }
  if [ -n "$placed" ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi
fi

# The window's page: its npm packages from the committed lock file, again only
# when the lock file is newer than what was installed.
page="$(cd "$(dirname "$0")/.." && pwd)/apps/desktop/window"
if [ ! -f "$page/node_modules/.package-lock.json" ] || [ "$page/package-lock.json" -nt "$page/node_modules/.package-lock.json" ]; then
  echo "setup: npm ci in apps/desktop/window"
  (cd "$page" && npm ci --no-audit --no-fund)
fi

# kestrabel-mcp's tests through the protocol's published client: their npm
# packages from the committed lock file.
sdk="$(cd "$(dirname "$0")/.." && pwd)/apps/mcp/tests/sdk"
if [ ! -f "$sdk/node_modules/.package-lock.json" ] || [ "$sdk/package-lock.json" -nt "$sdk/node_modules/.package-lock.json" ]; then
  echo "setup: npm ci in apps/mcp/tests/sdk"
  (cd "$sdk" && npm ci --ignore-scripts --no-audit --no-fund)
fi

# ONNX Runtime's library and headers and the test recognition models, from
# the lock file in third_party/onnxruntime. Install scripts stay off: the
# runtime's own would fetch further files from elsewhere.
ort="$(cd "$(dirname "$0")/.." && pwd)/third_party/onnxruntime"
if [ ! -f "$ort/node_modules/.package-lock.json" ] || [ "$ort/package-lock.json" -nt "$ort/node_modules/.package-lock.json" ]; then
  echo "setup: npm ci in third_party/onnxruntime"
  (cd "$ort" && npm ci --ignore-scripts --no-audit --no-fund)
fi
