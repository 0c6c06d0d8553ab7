#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing,
# so that a second run costs a dpkg query and nothing more.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libglib2.0-dev libssl-dev zlib1g-dev libexpat1-dev
  libcups2-dev libsecret-1-dev
  libcairo2-dev libpango1.0-dev libpng-dev libturbojpeg0-dev libarchive-dev libpixman-1-dev
  libcurl4-openssl-dev
  # The system's trusted roots (libcurl only recommends them): without the
  # bundle every HTTPS exchange of the platform engine fails.
  ca-certificates
  # libpsl5 has a list built in and takes the system's when that is newer;
  # publicsuffix is that list, only recommended by libpsl5.
  libpsl-dev publicsuffix
  # OpenGL through libepoxy; EGL and Mesa's software rasteriser draw without
  # a display (tests, off-screen renders).
  libepoxy-dev libegl-dev libgl-dev libgl1-mesa-dri libegl-mesa0
  # GTK 4: the windows and the GL host views.
  libgtk-4-dev
  # The viewer: display modes through XRandR, remote print jobs (PDF)
  # read with poppler-glib.
  libxrandr-dev libpoppler-glib-dev
  # Sound devices, playback and capture through the sound server's client
  # library (PulseAudio, or PipeWire's service for it).
  libpulse-dev
  # Sound codecs: Opus; AAC and MP3 through libavcodec, with libswresample
  # to 16-bit PCM.
  libopus-dev libavcodec-dev libavutil-dev libswresample-dev
  # H.264 decoding in software.
  libopenh264-dev
)
if [ "${1:-}" = "--test" ]; then
  # xfonts-base: TightVNC's Xvnc will not start without the 'fixed' font,
  # and the package only recommends it. sway, swaybg and grim give wayvnc
  # (a fourth VNC server, with encoders of its own) a headless desktop.
  # tzdata: the time-zone checks compare with the system's zone files.
  # libclang-rt-14-dev: clang's sanitizer runtimes, which clang only recommends.
  # fonts-wqy-microhei, fonts-noto-color-emoji: text metrics of CJK and emoji.
  # xvfb: windows are tested on a private X server of their own; openbox
  # manages them where a test needs full screen, placement or closing.
  # fonts-dejavu-extra: the oblique faces the font-style checks ask for.
  # libglib2.0-bin: gdbus, with which the session tests ask the program to quit.
  # pulseaudio, pulseaudio-utils: a private sound server with null sinks
  # and sources, and pactl to drive it.
  # python3-numpy: the spectra that check the PCM converter's output.
  # xrdp: the RDP server the TLS layer and the RDP tests talk to, on a
  # private configuration and port.
  # opus-tools: opusenc makes the Opus the decoder is checked on, opusdec
  # decodes it for comparison and plays what the encoder made. ffmpeg and
  # lame make AAC and MP3, and ffmpeg decodes them for comparison; ffmpeg
  # also makes the H.264 test streams (libx264) and decodes them.
  # llvm: llvm-symbolizer, without which sanitizer reports carry no names
  # and leak suppressions by function name match nothing.
  # adwaita-icon-theme, shared-mime-info, librsvg2-common: file icons, found
  # by the files' content types in the icon theme, some drawn from SVG.
  packages+=(clang libclang-rt-14-dev llvm python3 xvfb socat openssl cups tigervnc-standalone-server tigervnc-tools
             tightvncserver xfonts-base qemu-system-x86
             sway swaybg grim wayvnc
             x11-apps xdotool openbox x11-xserver-utils libx11-dev xclip x11-utils
             dbus-daemon libglib2.0-bin gnome-keyring dante-server tinyproxy squid iproute2 nftables lighttpd apache2
             lighttpd-mod-openssl lighttpd-mod-deflate
             websockify python3-websockets python3-cryptography
             python3-numpy pulseaudio pulseaudio-utils xrdp opus-tools ffmpeg lame
             fonts-dejavu-core fonts-dejavu-extra fonts-urw-base35 fonts-wqy-microhei fonts-noto-color-emoji
             fontconfig tzdata adwaita-icon-theme shared-mime-info librsvg2-common)
fi

# One query for all of them: one per package took seconds on a loaded
# machine. A package dpkg does not know is missing too.
installed=" $({ dpkg-query -W -f='${Package}=${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
              sed -n 's/=install ok installed$//p' | tr '\n' ' ')"
missing=()
for p in "${packages[@]}"; do
  case "$installed" in
    *" $p "*) ;;
    *) missing+=("$p") ;;
  esac
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages and not root; run as root or install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # The servers the tests use (Apache, lighttpd, squid ...) are started by
  # the tests on loopback; their packages must not start system services,
  # which would also contend for port 80.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
