#!/usr/bin/env bash
# The demo: installs what is needed, builds, starts the dev home server with a
# sample project on 127.0.0.1 and keeps a client folder equal with it.
# 1. Both sides start equal; a first cycle keeps that state as the baseline.
# 2. Both sides change in every way the decisions know, among them a file
#    edited on both sides (its older copy is kept as a conflict copy) and one
#    deleted on the server but edited on the client (the edit is kept); a dry
#    run prints the plan, one cycle carries it out, and both trees are shown
#    before and after. The read-only folder keeps a file back: status 3.
# 3. The one file the read-only folder kept back is moved out of it; the last
#    cycle uploads it and the conflict copy, and both folders end equal.
# Every cycle must end with the exit status the demo expects.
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
S=$work/server/Docs
C=$work/client/Docs

# Both trees side by side: per file its modification time and first line.
side_by_side() {
  python3 - "$C" "$S" "$1" <<'PY'
import os, sys, time
def listing(root):
    out = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                first = f.readline().strip()
            when = time.strftime("%b %d %H:%M", time.localtime(os.path.getmtime(path)))
            out[os.path.relpath(path, root)] = f"{when}  {first[:20]}"
    return out
client, server, title = listing(sys.argv[1]), listing(sys.argv[2]), sys.argv[3]
paths = sorted(set(client) | set(server))
width = max([20] + [len(p) for p in paths])
print(f"{'':{width}} {'client ' + title:36} | server {title}")
for path in paths:
    print(f"{path:{width}} {client.get(path, '-'):36} | {server.get(path, '-')}")
PY
}

say "Sample project 'Docs', the same files on the server and the client"
mkdir -p "$S/Reports" "$S/Archive" "$work/client" "$work/state"
printf 'Minutes of the first meeting\n' > "$S/minutes.txt"
printf 'Budget 2026: draft\n' > "$S/budget.txt"
printf 'Plan A\n' > "$S/old-plan.txt"
printf 'Obsolete notes\n' > "$S/obsolete.txt"
printf 'Plan B: first ideas\n' > "$S/plan-b.txt"
printf 'Q3 figures: 42\n' > "$S/Reports/q3.txt"
printf 'Grüße aus dem Büro\n' > "$S/Reports/grüße.txt"
printf '2025 closing\n' > "$S/Archive/2025.txt"
find "$S" -type f -exec touch -d '2 days ago' {} +
cp -a "$S" "$C"   # same content, same times

cat > "$work/devserver.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<DevServer>
  <Listen><Address>127.0.0.1</Address><Port>0</Port></Listen>
  <GlobalKey>DemoGlobalKey</GlobalKey>
  <StateFolder>$work/server-state</StateFolder>
  <Projects><Project1><Name>Docs</Name><Folder>$S</Folder></Project1></Projects>
  <Users><User1><Name>alice</Name><Password>demo-password</Password>
    <Projects><Project1>Docs</Project1></Projects>
    <ReadOnlyFolders><Folder1>Archive</Folder1></ReadOnlyFolders></User1></Users>
</DevServer>
XML
chmod 600 "$work/devserver.xml"

say "Starting the dev home server (Archive is read-only for alice)"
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
    --project Docs "$C" alice daemon

# Nothing of the demo leaves the machine: the vendor web service (asked for
# the catalogue's language) points at a loopback port where nobody listens.
export ZELVANE_SERVICE_BASE=https://127.0.0.1:1
run_client() {
  "$build/vuskclient" --once --config "$work/client.xml" --state-dir "$work/state" \
    --temp-dir "$work/tmp" --log-stderr "$@" 2> "$work/client.log"
}
# One cycle; $1 is the exit status it must end with (0 all done, 3 a file
# held back, 1 a cycle failed).
client() {
  status=0
  run_client || status=$?
  # What moved and why, one line each (a local deletion is both a log line
  # and a notice, so it is written twice).
  grep -E "received '|transmitted|deleted|no write access|conflict|copied back|held back|Scan (successful|failed)" \
    "$work/client.log" | sed 's/^[^:]*: //; s/^/   /' | uniq || true
  echo "   exit status $status"
  if [ "$status" != "$1" ]; then
    echo "   expected exit status $1; the client's log:"
    sed 's/^/   | /' "$work/client.log"
    exit 1
  fi
}

say "Cycle 1: both sides equal, the state becomes the baseline"
client 0

say "Changes on both sides since that cycle"
printf 'Q4 figures: 44\n' > "$S/Reports/q4.txt"          # new on the server
mkdir -p "$C/Notes"; printf 'To do: call Anna\n' > "$C/Notes/todo.txt"  # new on the client
printf 'Minutes, corrected by the server side\n' > "$S/minutes.txt"      # newer on the server
touch -d '1 hour ago' "$S/minutes.txt"
printf 'Budget 2026: final\n' > "$C/budget.txt"          # newer on the client
rm "$C/old-plan.txt"                                     # deleted on the client
rm "$S/obsolete.txt"                                     # deleted on the server
printf 'Plan B: as the server side wrote it\n' > "$S/plan-b.txt"  # edited on both sides:
touch -d '1 hour ago' "$S/plan-b.txt"                    # the client's later edit wins,
printf 'Plan B: as the client side wrote it\n' > "$C/plan-b.txt"  # the server's is kept
rm "$S/Reports/q3.txt"                                   # deleted on the server, but
printf 'Q3 figures: 42, corrected\n' > "$C/Reports/q3.txt" # edited on the client: kept
printf '2026 draft\n' > "$C/Archive/draft.txt"           # new, but Archive is read-only
cat <<'TXT'
   server: Reports/q4.txt new, minutes.txt edited, obsolete.txt deleted,
           plan-b.txt edited, Reports/q3.txt deleted
   client: Notes/todo.txt new, budget.txt edited, old-plan.txt deleted,
           plan-b.txt edited later, Reports/q3.txt edited,
           Archive/draft.txt new in the server's read-only folder
TXT
say "Before cycle 2"
side_by_side before

say "The plan of cycle 2: vuskclient --once --dry-run (nothing moves)"
run_client --dry-run > "$work/plan.txt" || { cat "$work/client.log"; exit 1; }
sed 's/^/   /' "$work/plan.txt"

say "Cycle 2: vuskclient --once"
client 3
say "After cycle 2"
side_by_side after
echo "   (plan-b.txt was edited on both sides: the later edit won and the server's"
echo "    older copy is kept beside it as a conflict copy; Reports/q3.txt was deleted"
echo "    on the server but edited on the client, so the edit went back up."
echo "    Archive/draft.txt stays on the client: the server's Archive is read-only,"
echo "    so a file was held back and the exit status is 3)"

say "Cycle 3: the draft moved out of Archive; the conflict copy goes up too"
mv "$C/Archive/draft.txt" "$C/draft.txt"
client 0
side_by_side "at the end"
if diff -r "$C" "$S" > /dev/null; then
  echo "   both folders are equal"
else
  echo "   the folders still differ"
  exit 1
fi
