# What the scripts of this directory share, sourced by each: the facts of a
# build's registry (BUILD/luahosts/hosts.tsv), and how they fail.

# fact BUILD NAME: the value of the fact.
fact() { sed -n "s/^$2\t//p" "$1/luahosts/hosts.tsv"; }

# fail MESSAGE...: says it in the script's name, and ends the script.
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}
