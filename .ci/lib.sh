# What the CI scripts and the scripts in bench/ share; sourced by each of them.

# The programs, in the README's order: the build's own list, DEMO_PROGRAMS in CMakeLists.txt,
# read from its one line there.
read -ra programs < <(sed -n 's/^set(DEMO_PROGRAMS \(.*\))$/\1/p' \
    "$(dirname "${BASH_SOURCE[0]}")/../CMakeLists.txt")
((${#programs[@]} > 0)) || {
    echo "lib.sh: no line set(DEMO_PROGRAMS ...) in CMakeLists.txt" >&2
    exit 1
}

# Runs the command given as root: by itself when this is root, otherwise through sudo.
as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the Debian packages named that are not installed yet. A package of a foreign
# architecture is named as package:architecture, which is added to dpkg's first.
need() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
            missing+=("$package")
    done
    if ((${#missing[@]} > 0)); then
        echo "installing ${missing[*]}"
        for package in "${missing[@]}"; do
            [[ $package == *:* ]] && add_architecture "${package#*:}"
        done
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null
    fi
}

# Adds the architecture $1 to dpkg's foreign ones, unless it is this machine's or one of them
# already; apt-get then finds its packages after its next update.
add_architecture() {
    [[ $1 == "$(dpkg --print-architecture)" ]] && return
    dpkg --print-foreign-architectures | grep -qx "$1" || as_root dpkg --add-architecture "$1"
}

# Unpacks the Debian package $1 of a foreign architecture, named as package:architecture,
# into the folder $2, without installing it; first adds the architecture to dpkg's, which
# apt-get needs to find the package.
unpack_foreign_package() {
    local package=$1 folder=$2
    local name=${package%:*} architecture=${package#*:}
    dpkg --print-foreign-architectures | grep -qx "$architecture" || {
        add_architecture "$architecture"
        as_root apt-get update -qq
    }
    mkdir -p "$folder"
    (cd "$folder" && apt-get download -qq "$package" 2>/dev/null)
    dpkg-deb -x "$folder/${name}"_*_"$architecture.deb" "$folder"
    rm -f "$folder/${name}"_*_"$architecture.deb"
}

# The folder of the GoogleTest built for the cross preset $1: where CMakePresets.json's
# hidden preset `cross` has CMake look for it (${sourceDir}/build/${presetName}-googletest,
# with the installation in install/).
googletest_folder() {
    echo "build/$1-googletest"
}

# Builds GoogleTest with the toolchain file $1 from the sources that Debian's libgtest-dev
# ships, and installs it where the cross preset $2 finds it. Done once per preset.
build_googletest() {
    local toolchain=$1 folder
    folder=$(googletest_folder "$2")
    [[ -f $folder/install/lib/libgtest.a ]] && return
    cmake -S /usr/src/googletest -B "$folder" -G Ninja --toolchain "$PWD/$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
        -DCMAKE_INSTALL_PREFIX="$PWD/$folder/install" >/dev/null
    cmake --build "$folder" >/dev/null
    cmake --install "$folder" >/dev/null
}

# Prints fenced block number $4 (from 1) written in language $3 (```sh, ```text) under the
# heading line $2 of the Markdown file $1, up to the next heading.
markdown_block() {
    awk -v heading="$2" -v fence="\`\`\`$3" -v wanted="$4" '
        # A line inside any fenced block is code, never a heading.
        fenced && /^```/ { fenced = 0; if (taken) exit; next }
        fenced { if (taken) print; next }
        /^```/ { fenced = 1; taken = under && $0 == fence && ++n == wanted; next }
        $0 == heading { under = 1; next }
        under && /^#/ { exit }
    ' "$1"
}
