#!/usr/bin/env bash
# Lays out the repositories measure.py is run on, as git repositories under
# one directory (default /tmp/call-truth-repos):
#   rxjs      TypeScript: the .ts sources rxjs 7.8.1 ships in its npm package
#             (251 files under src/), fetched with `npm pack`;
#   flask, requests   Python: copies of the corpus checkouts given as arguments.
#
#   bench/call_truth/make_repos.sh [dest] [python repo ...]
#   e.g. bench/call_truth/make_repos.sh /tmp/call-truth-repos /work/corpus/flask /work/corpus/requests
set -euo pipefail

dest=${1:-/tmp/call-truth-repos}
shift || true
mkdir -p "$dest"

commit_all() {
  git -C "$1" init -q
  git -C "$1" add -A
  git -C "$1" -c user.name=call-truth -c user.email=call-truth@localhost commit -qm "$2"
}

if [ ! -d "$dest/rxjs/.git" ]; then
  work=$(mktemp -d)
  (cd "$work" && npm pack rxjs@7.8.1 --silent >/dev/null && tar xzf rxjs-7.8.1.tgz)
  mkdir -p "$dest/rxjs"
  cp -r "$work/package/src" "$work/package/package.json" "$work/package/LICENSE.txt" "$dest/rxjs/"
  rm -rf "$work"
  commit_all "$dest/rxjs" "rxjs 7.8.1 sources from the npm package"
fi

for repo in "$@"; do
  name=$(basename "$repo")
  if [ ! -d "$dest/$name/.git" ]; then
    git clone -q "$repo" "$dest/$name"
  fi
done
ls -d "$dest"/*/
