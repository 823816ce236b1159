#!/usr/bin/env bash
# The demo: installs what is needed, builds, starts the dev home server with
# a sample project on 127.0.0.1 and runs one cycle of vuskclient against a
# client folder with the same content. Then it changes the client folder and
# runs a second cycle, which notices the difference.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh vuskclient zelvane-devserver zelvane-clientconfig >/dev/null

build=$PWD/build
work=$(mktemp -d /tmp/zelvane-demo-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }

say "Sample project 'Docs' on the server and the same files on the client"
mkdir -p "$work/server/Docs/Reports" "$work/client" "$work/state"
printf 'Minutes of the first meeting\n' > "$work/server/Docs/minutes.txt"
printf 'Q3 figures: 42\n' > "$work/server/Docs/Reports/q3.txt"
printf 'Grüße aus dem Büro\n' > "$work/server/Docs/Reports/grüße.txt"
cp -a "$work/server/Docs" "$work/client/Docs"   # same content, same times
find "$work/client" -type f | sed "s|$work/||"

cat > "$work/devserver.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<DevServer>
  <Listen><Address>127.0.0.1</Address><Port>0</Port></Listen>
  <GlobalKey>DemoGlobalKey</GlobalKey>
  <StateFolder>$work/server-state</StateFolder>
  <Projects><Project1><Name>Docs</Name><Folder>$work/server/Docs</Folder></Project1></Projects>
  <Users><User1><Name>alice</Name><Password>demo-password</Password>
    <Projects><Project1>Docs</Project1></Projects></User1></Users>
</DevServer>
XML
chmod 600 "$work/devserver.xml"

say "Starting the dev home server"
"$build/tools/devserver/zelvane-devserver" --config "$work/devserver.xml" > "$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^listening' "$work/server.out" && break; sleep 0.1; done
cat "$work/server.out"
port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$work/server.out" | head -n 1)
[ -n "$port" ] || { echo "the dev server did not start"; exit 1; }

# The secrets go in on standard input, never on the command line (where every
# local account could read them in the process list): the global key, then
# one password per project.
printf 'DemoGlobalKey\ndemo-password\n' |
  "$build/tools/clientconfig/zelvane-clientconfig" --out "$work/client.xml" \
    --server 127.0.0.1 --port "$port" --secrets - \
    --project Docs "$work/client/Docs" alice daemon

# Nothing of the demo leaves the machine: the vendor web service (asked for
# the catalogue's language) points at a loopback port where nobody listens.
export ZELVANE_SERVICE_BASE=https://127.0.0.1:1
client() {
  "$build/vuskclient" --once --config "$work/client.xml" --state-dir "$work/state" \
    --temp-dir "$work/tmp" --log-stderr
}

say "vuskclient --once: both sides are equal"
status=0; client || status=$?
echo "exit status $status"
ls "$work/state"

say "A new file on the client; vuskclient --once notices the difference"
printf 'draft\n' > "$work/client/Docs/draft.txt"
status=0; client || status=$?
echo "exit status $status (transfers are not built yet, so the cycle ends as failed)"
