#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Runs as root on a fresh machine; does nothing when everything is there.
set -euo pipefail
needed=(cmake g++ make libgtest-dev libgmock-dev libcapstone-dev man-db groff-base libunicorn-dev python3)
needed+=(pkgconf libcpp-httplib-dev nlohmann-json3-dev libjs-codemirror chromium chromium-driver python3-selenium)  # vozaz-serve, its page and tests
missing=()
for pkg in "${needed[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi
