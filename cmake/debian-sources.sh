# Sourced by the scripts that build the two runtimes from Debian's source
# packages, the very versions of the installed Linux packages: those of
# Lua 5.1.5 and LuaJIT 2.1 for Windows (windows/runtimes.sh) and those built
# here with the libraries' own checks of API calls on (checked/runtimes.sh).
# The sourcing script sets `root`, the directory that it builds under;
# apt's files go in ROOT/apt, the downloads in ROOT/download.
#
# apt fetches the sources through a list of the build's own under ROOT/apt,
# never through the machine's configuration; its signed index vouches for
# the files' checksums, so dpkg-source is not asked to check signatures
# (that would need Debian's keyring).

jobs=$(nproc 2>/dev/null || echo 2)

apt_dir=$root/apt
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
  -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/var/lib/dpkg/status" -o "Debug::NoLocking=1")
((EUID != 0)) || apt_options+=(-o "APT::Sandbox::User=root")

# The source index of the Debian release that this machine runs.
update_sources() {
  [[ -f $apt_dir/updated ]] && return
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
    "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  cat >"$apt_dir/sources.list.d/debian-sources.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get "${apt_options[@]}" -qq update
  touch "$apt_dir/updated"
}

# Each runtime's source package, and the installed Linux package whose
# version it is built at.
declare -A SOURCE_PACKAGE=([lua5.1]=lua5.1 [luajit]=luajit)
declare -A INSTALLED_PACKAGE=([lua5.1]=liblua5.1-0-dev [luajit]=libluajit-5.1-dev)

# The source version of the installed package of the runtime; empty where
# it is not installed.
installed_version() {
  dpkg-query -W -f='${source:Version}' "${INSTALLED_PACKAGE[$1]}" 2>/dev/null || true
}

# Unpacks the source package of RUNTIME, at the version of its installed
# package where there is one, into the directory TREE with Debian's patches
# applied. An index fetched before that version came out is fetched again.
fetch() {
  local runtime=$1 tree=$2 version source=${SOURCE_PACKAGE[$1]}
  version=$(installed_version "$runtime")
  update_sources
  local download=$root/download/$source
  rm -rf "$download" "$tree"
  mkdir -p "$download" "$(dirname "$tree")"
  if ! (cd "$download" && apt-get "${apt_options[@]}" -qq source --download-only \
    "$source${version:+=$version}" >/dev/null 2>&1); then
    rm -f "$apt_dir/updated"
    update_sources
    (cd "$download" &&
      apt-get "${apt_options[@]}" -qq source --download-only \
        "$source${version:+=$version}" >/dev/null)
  fi
  dpkg-source --no-check -x "$download"/*.dsc "$tree" >/dev/null
}

# The pkg-config file NAME.pc of a runtime installed in PREFIX, whose
# library LIB has its headers in PREFIX/INCLUDE; each further argument is
# a variable of the file's own, as NAME=VALUE.
write_pc() {
  local prefix=$1 name=$2 description=$3 version=$4 lib=$5 include=$6
  shift 6
  mkdir -p "$prefix/lib/pkgconfig"
  {
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/%s\n' \
      "$prefix" "$include"
    (($# == 0)) || printf '%s\n' "$@"
    printf '\nName: %s\nDescription: %s\nVersion: %s\n' \
      "$name" "$description" "$version"
    printf 'Libs: -L${libdir} -l%s\nCflags: -I${includedir}\n' "$lib"
  } >"$prefix/lib/pkgconfig/$name.pc"
}

# Builds each runtime, lua5.1 and luajit, with the sourcing script's
# build_lua51 and build_luajit into ROOT/<runtime>, unless it is there
# already from the same recipe: its stamp holds the checksum of the
# sourcing script, this file, the arguments given and the version of the
# runtime's installed package, so that a changed recipe, or an update of
# Debian's package, builds it again. WHAT says for whom, in the line that
# tells of each build.
build_runtimes() {
  local what=$1 recipe runtime stamp
  shift
  for runtime in lua5.1 luajit; do
    recipe=$( (cat "$0" "${BASH_SOURCE[0]}" && echo "$@" &&
      installed_version "$runtime") | sha256sum)
    recipe=${recipe%% *}
    stamp=$root/$runtime/built
    [[ -f $stamp && $(<"$stamp") == "$recipe" ]] && continue
    echo "-- Building $runtime $what from Debian's sources" >&2
    build_"${runtime//./}"
    echo "$recipe" >"$stamp"
  done
}
