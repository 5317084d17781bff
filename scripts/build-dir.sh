# Sourced by the scripts that take the programs from a build (install-user.sh,
# package.sh, check-package.sh), so that they find the checkout, read the
# --build-dir option and the project's version alike. `script` names the
# caller in messages.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The folder after --build-dir, given the arguments from --build-dir on:
#   build_dir="$(build_dir_option "$@")" || exit 2; shift 2
build_dir_option() {
    [[ $# -ge 2 && -n "$2" ]] || { echo "$script: --build-dir needs a folder" >&2; return 2; }
    printf '%s\n' "$2"
}

# The version the top CMakeLists.txt declares, e.g. 1.0.0.7.
project_version() {
    local version
    version="$(sed -n 's/^project(Tavrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
    [[ -n "$version" ]] || { echo "$script: no project version in CMakeLists.txt" >&2; return 1; }
    printf '%s\n' "$version"
}
