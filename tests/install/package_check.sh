#!/usr/bin/env bash
# Builds the Debian package from the build with cpack and checks it: file name, the files it
# carries, the control fields (dependencies computed from the binaries), and lintian's verdict.
# Usage: package_check.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 app_id=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log" >&2; echo "FAIL: cpack -G DEB" >&2; exit 1; }
deb="$work/tellvane_${version}_amd64.deb"
[[ -f "$deb" ]] || { ls "$work" >&2; echo "FAIL: no $deb" >&2; exit 1; }

expected=(
    ./usr/bin/tellvane
    ./usr/bin/tellvane-vport
    ./usr/share/applications/tellvane.desktop
    ./usr/share/doc/tellvane/changelog.gz
    ./usr/share/doc/tellvane/copyright
    ./usr/share/man/man1/tellvane.1.gz
    ./usr/share/man/man1/tellvane-vport.1.gz
    ./usr/share/bash-completion/completions/tellvane
    ./usr/share/bash-completion/completions/tellvane-vport
    ./usr/share/metainfo/$app_id.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/tellvane.svg
)
for size in 16 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/tellvane.png")
done
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
missing=$(comm -13 <(echo "$files") <(printf '%s\n' "${expected[@]}" | sort))
extra=$(comm -23 <(echo "$files") <(printf '%s\n' "${expected[@]}" | sort))
[[ -z "$missing" ]] || fail "not in the package: $missing"
[[ -z "$extra" ]] || fail "in the package but not expected: $extra"

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == tellvane ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version)"
[[ "$(field Maintainer)" =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer: '$(field Maintainer)'"
[[ -n "$(field Description)" ]] || fail "no Description"
depends=$(field Depends)
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
    [[ "$depends" == *"$library "* ]] || fail "Depends lacks $library: $depends"
done

# lintian's exit status says whether it found errors or warnings.
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian: $(grep -v 'running with root privileges' "$work/lintian.log")"
fi

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package $(basename "$deb"): all checks passed"
