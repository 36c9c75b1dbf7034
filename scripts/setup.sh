#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine, and only what is missing.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          libexpat1-dev libonig-dev pkg-config libjpeg62-turbo-dev libjpeg-turbo-progs sqlite3 libsqlite3-dev openssl locales
          python3-icu)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale whose decimal separator is a comma, for the tests that number text ignores
# the process's locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "setup: making the de_DE.UTF-8 locale"
  ${SUDO:-} localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "setup: no de_DE.UTF-8 locale (those tests skip)"
fi
