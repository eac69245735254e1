#!/usr/bin/env bash
# Installs everything the build, the tests and the program need. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libqpdf-dev qpdf zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsynctex-dev
  texlive-latex-base texlive-latex-recommended texlive-xetex texlive-luatex
  texlive-bibtex-extra latexmk biber
  zip unzip xvfb xauth webkit2gtk-driver openssl ca-certificates
  xdg-utils xterm
  # The stub of the in-page TeX engine is built to WebAssembly with clang and
  # lld; the window tests answer the native save dialog with xdotool.
  clang lld xdotool
  # The install windows of the provider tools fetch their vendors' scripts with curl.
  curl
  # The keyring tests run a private Secret Service (dbus-run-session with gnome-keyring).
  dbus gnome-keyring libsecret-tools
  # The benchmarks measure list_annotations against jq on the same store.
  jq
  # The fuzz targets: clang's libFuzzer with its sanitizer runtimes.
  clang libclang-rt-14-dev
  # The pages show emoji icons and Chinese texts; without these fonts they are empty boxes.
  fonts-noto-color-emoji fonts-wqy-microhei
  # The presenter's window tests need two monitors: an X server on the dummy
  # video driver, whose second output xrandr switches on.
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The page build runs npm ci. Node.js installed some other way (NodeSource,
# nvm) is used as it is; Debian's packages are added only when it is absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages; install them as root:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "Node.js with npm is required to build the pages (node and npm were not found on PATH)." >&2
  exit 1
fi
