#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a user find there:
# the two programs, the menu entry, the icon theme images, the manual pages and the metainfo,
# each validated by the tool that reads it.
# Usage: install_check.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 app_id=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
    bin/tellvane
    bin/tellvane-vport
    share/applications/tellvane.desktop
    share/metainfo/$app_id.metainfo.xml
    share/man/man1/tellvane.1
    share/man/man1/tellvane-vport.1
    share/bash-completion/completions/tellvane
    share/bash-completion/completions/tellvane-vport
    share/icons/hicolor/scalable/apps/tellvane.svg
)
for size in 16 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/tellvane.png")
done
for file in "${expected[@]}"; do
    [[ -f "$prefix/$file" ]] || fail "not installed: $file"
done
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[[ -z "$unexpected" ]] || fail "installed but not expected: $unexpected"
for program in tellvane tellvane-vport; do
    [[ -x "$prefix/bin/$program" ]] || fail "bin/$program is not executable"
done

# The installed program answers without a display.
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/tellvane" --version) \
    || fail "installed tellvane --version failed"
[[ "$answer" == "tellvane $version" ]] || fail "installed tellvane --version said '$answer'"

# Each PNG is the size its folder names, with an alpha channel (colour type 6).
for size in 16 24 32 48 64 128 256; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/tellvane.png"
    header=$(od -A n -t x1 -j 16 -N 10 "$png" | tr -d ' \n')
    printf -v want '%08x%08x0806' "$size" "$size"
    [[ "$header" == "$want" ]] || fail "${size}x${size}/apps/tellvane.png: header $header, want $want"
done
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
    "$prefix/share/icons/hicolor/scalable/apps/tellvane.svg" || fail "tellvane.svg is not well-formed XML"

desktop="$prefix/share/applications/tellvane.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
# Silent, hints included: one main category, so that a menu lists the entry once.
[[ -z "$out" ]] || fail "desktop-file-validate: $out"
for key in 'Exec=tellvane' 'Icon=tellvane' 'Categories=Development;$' \
           'Keywords=.*serial;' 'Keywords=.*RS-232;' 'Keywords=.*tty;' 'Comment=.'; do
    grep -qE "^$key" "$desktop" || fail "tellvane.desktop has no line matching ^$key"
done

metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
grep -E '^(E|W):' <<<"$out" && fail "appstreamcli validate reports errors or warnings: $out"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo does not name release $version"

for page in tellvane tellvane-vport; do
    file="$prefix/share/man/man1/$page.1"
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$file" 2>"$prefix/man.err") || fail "man -l $page.1 failed"
    [[ ! -s "$prefix/man.err" ]] || fail "man -l $page.1 warns: $(cat "$prefix/man.err")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" FILES; do
        grep -q "^$section" <<<"$text" || fail "$page.1 has no $section section"
    done
    grep -q "$version" <<<"$text" || fail "$page.1 does not name version $version"
done

# Each completion, sourced into a fresh bash, registers its command and offers its options.
for program in tellvane tellvane-vport; do
    file="$prefix/share/bash-completion/completions/$program"
    registered=$(bash --norc --noprofile -c 'source "$1" && complete -p "$2"' _ "$file" "$program" 2>&1) \
        || fail "completion for $program: $registered"
    [[ "$registered" == "complete -F "*" $program" ]] || fail "completion for $program registers '$registered'"
done
offered() {
    bash --norc --noprofile -c 'source "$1"; COMP_WORDS=("${@:3}"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        "$2"; printf "%s\n" "${COMPREPLY[@]}"' _ "$@"
}
completions="$prefix/share/bash-completion/completions"
[[ "$(offered "$completions/tellvane" _tellvane tellvane --list)" == "--list-ports" ]] \
    || fail "tellvane --list<Tab> does not complete to --list-ports"
[[ "$(offered "$completions/tellvane" _tellvane tellvane -style Fu)" == "Fusion" ]] \
    || fail "tellvane -style Fu<Tab> does not complete to Fusion"
[[ "$(offered "$completions/tellvane" _tellvane tellvane --cap)" == "--capture=" ]] \
    || fail "tellvane --cap<Tab> does not complete to --capture="
[[ "$(offered "$completions/tellvane" _tellvane tellvane --capture = "$completions/tellvane-v")" == \
    "$completions/tellvane-vport" ]] || fail "tellvane --capture=<Tab> does not complete a file name"
[[ "$(offered "$completions/tellvane-vport" _tellvane_vport tellvane-vport --ha)" == "--hang-up" ]] \
    || fail "tellvane-vport --ha<Tab> does not complete to --hang-up"

# The manual page tells a serial user what the program does on the line and on the keyboard.
# Spaces squeezed: justified lines widen the gaps between words.
text=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$prefix/share/man/man1/tellvane.1" 2>/dev/null | tr -s ' ')
for fact in DIAGNOSTICS SIGNALS "DTR and RTS" "9600, 19200, 38400, 57600 and 115200" "8N1" "no flow control" \
            "InChar = a" "Com Port Disconnected" "standard error" "Enter in a list" "F1" "SIGHUP" "-style"; do
    grep -qF -- "$fact" <<<"$text" || fail "tellvane.1 does not say '$fact'"
done

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install into a temporary prefix: all checks passed"
