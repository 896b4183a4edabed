#!/usr/bin/env bash
# Installs every Debian package the suite builds, tests and runs with.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config ninja-build
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-dev libglib2.0-bin libgtk-3-dev libpango1.0-dev
  libwebkit2gtk-4.1-dev libgl1-mesa-dri
  libayatana-appindicator3-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libjsoncpp-dev rapidjson-dev libtinyxml-dev libgoogle-glog-dev
  zlib1g-dev libzip-dev zip unzip
  libx11-dev libcpp-httplib-dev libsqlite3-dev sqlite3 libqrencode-dev
  xvfb xauth x11-utils imagemagick curl procps dbus-x11 fonts-wqy-microhei
  libxtst-dev libxext-dev libxfixes-dev libxrandr-dev libxcb1-dev
  g++-mingw-w64-x86-64-posix ccache clang libclang-rt-14-dev
  python3-nautilus gir1.2-nautilus-4.0 nemo-python desktop-file-utils shared-mime-info
  libqpdf-dev qpdf libjpeg62-turbo-dev libpoppler-glib-dev poppler-utils libcairo2-dev
  libgdk-pixbuf-2.0-dev librsvg2-common
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  libvips-dev libvips-tools libheif-dev libtesseract-dev tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-eng
  libopencv-dev opencv-data
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavdevice-dev ffmpeg espeak-ng
  libpulse-dev pulseaudio
  libsodium-dev libsodium23 libreoffice-draw-nogui
  libpq-dev postgresql haproxy
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
