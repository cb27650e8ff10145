#!/usr/bin/env bash
# The demo's migration (scripts/demo installs and builds first; the demo test runs this alone):
#   tools/demo/run.sh BUILD_DIR WORK_DIR
# runs a whole migration on the fake estate of examples/estate.json with examples/demo.yaml:
#   1. discovery against the fake cloud (Azure, the controller over HTTPS, S3);
#   2. a simulated Terraform apply of the account folder discovery wrote;
#   3. the switch-over as a dry run, then for real, then its revert, against the applied estate;
# and shows what the switch-over moved and that the revert gave the estate back.
# Everything lands in WORK_DIR/demo-output/ (logs, Terraform, snapshots of the estate, each
# program's output; terraform-after-switch/ is the Terraform as the switch-over left it). Exit status 0 when every step succeeded and the revert gave the estate back.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR WORK_DIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "$1" && pwd)
mkdir -p "$2"
cd "$2"
root=$(pwd)

out=demo-output
estate_tool=(node "$src/tools/demo/estate.js")
rm -rf "$out"
mkdir -p "$out"

# The fake's credentials are part of its estate file: the programs get the same values through
# their environment, as they would get real ones.
# estate_value principals.0.secret: one value of the estate file, by its path.
estate_value() {
  node -e 'let v = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
           for (const k of process.argv[2].split(".")) v = v[k];
           process.stdout.write(String(v));' "$src/examples/estate.json" "$1"
}
DEMO_ARM_CLIENT_SECRET=$(estate_value principals.0.secret)
TQ_CTRL_USER=$(estate_value controller.username)
TQ_CTRL_PASSWORD=$(estate_value controller.password)
export DEMO_ARM_CLIENT_SECRET TQ_CTRL_USER TQ_CTRL_PASSWORD

fake_pid=""
tls_dir=""
stop_fake() {
  if [ -n "$fake_pid" ]; then
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
    fake_pid=""
  fi
  case "$tls_dir" in /tmp/tq-fakecloud-tls-*) rm -rf "$tls_dir" ;; esac
  tls_dir=""
}
trap stop_fake EXIT

# Starts the fake cloud on an estate file; sets url, controller (host:port) and CURL_CA_BUNDLE.
start_fake() {
  local log="$out/fakecloud-$2.log"
  # There before the loop below reads it: the background start may not have opened it yet.
  : >"$log"
  "$bin/tq-fakecloud" --estate "$1" --port 0 --controller-port 0 >"$log" 2>&1 &
  fake_pid=$!
  url=""
  controller=""
  for _ in $(seq 100); do
    url=$(sed -n 's/^fake cloud listening on //p' "$log")
    controller=$(sed -n 's|^controller listening on https://\([^/]*\)/v1/api.*|\1|p' "$log")
    [ -n "$url" ] && [ -n "$controller" ] && break
    sleep 0.1
  done
  if [ -z "$url" ] || [ -z "$controller" ]; then
    echo "the fake cloud did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  CURL_CA_BUNDLE=$(sed -n 's/^controller listening on .*(CA file \(.*\))$/\1/p' "$log")
  tls_dir=$(dirname "$CURL_CA_BUNDLE")
  # Azure sign-in and Resource Manager both point at the fake cloud.
  export AZURE_AUTHORITY_HOST="$url" TQ_ARM_ENDPOINT="$url" CURL_CA_BUNDLE
  # The programs' YAML: the example with controller_ip pointing at this fake controller.
  sed "s|^\(  controller_ip: *\)[^ #]*|\1$controller|" "$src/examples/demo.yaml" >"$out/demo.yaml"
}

banner() { printf '\n=== %s\n' "$*"; }

# Runs one program, its output kept in $out/<name>.out and shown on the console.
statuses=()
run_step() {
  local name=$1
  shift
  local status
  set +e
  "$@" 2>&1 | tee "$out/$name.out"
  status=${PIPESTATUS[0]}
  set -e
  echo "--- $name: exit status $status"
  statuses+=("$name=$status")
  return 0
}
step_status() {
  local s
  for s in "${statuses[@]}"; do [ "${s%%=*}" = "$1" ] && echo "${s#*=}"; done
}

account="$out/terraform/demo-prod"
folder_digest() { (cd "$account" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

banner "1. Discovery (tq-discovery) on the estate as it is"
start_fake "$src/examples/estate.json" discovery
"${estate_tool[@]}" snapshot "$url" "$out/estate-0-original.json"
run_step discovery "$bin/tq-discovery" "$out/demo.yaml"
stop_fake
[ "$(step_status discovery)" = 0 ] || { echo "discovery failed: see $out/log/tq.log" >&2; exit 1; }

banner "2. Simulated Terraform apply of $account"
run_step apply "$bin/tq-fakecloud" --estate "$src/examples/estate.json" --apply "$account" \
  --write-estate "$out/estate-applied.json" --hcl-check "$src/tools/hcl/check.js"
[ "$(step_status apply)" = 0 ] || exit 1

start_fake "$out/estate-applied.json" switch
"${estate_tool[@]}" snapshot "$url" "$out/estate-1-before.json"

banner "3. Switch-over, dry run (tq-switch-traffic --dry_run)"
folder_digest >"$out/account-folder-before.sha256"
run_step dry-run "$bin/tq-switch-traffic" --yaml_file "$out/demo.yaml" --dry_run
"${estate_tool[@]}" snapshot "$url" "$out/estate-2-after-dry-run.json"
dry_ok=0
"${estate_tool[@]}" same "$out/estate-1-before.json" "$out/estate-2-after-dry-run.json" || dry_ok=1
if folder_digest | cmp -s - "$out/account-folder-before.sha256"; then
  echo "  the account folder is byte for byte as before"
else
  echo "  the dry run changed the account folder"
  dry_ok=1
fi

banner "4. Switch-over (tq-switch-traffic)"
run_step switch "$bin/tq-switch-traffic" --yaml_file "$out/demo.yaml"
"${estate_tool[@]}" snapshot "$url" "$out/estate-3-after-switch.json"
# The switch-over's own Terraform (associations, attachments, the switch mark), before the revert
# takes it out again.
cp -R "$out/terraform" "$out/terraform-after-switch"
echo
echo "What the switch-over moved:"
"${estate_tool[@]}" moved "$out/estate-1-before.json" "$out/estate-3-after-switch.json"
record=$(find "$account" -name revert.json -print -quit)
echo "Revert record: ${record:-(none)}"

banner "5. Revert (tq-switch-traffic --revert)"
run_step revert "$bin/tq-switch-traffic" --yaml_file "$out/demo.yaml" --revert
"${estate_tool[@]}" snapshot "$url" "$out/estate-4-after-revert.json"
echo
echo "What the revert moved back:"
"${estate_tool[@]}" moved "$out/estate-3-after-switch.json" "$out/estate-4-after-revert.json"
echo
echo "Before the switch-over and after the revert:"
restored=0
"${estate_tool[@]}" compare "$out/estate-0-original.json" "$out/estate-1-before.json" \
  "$out/estate-4-after-revert.json" || restored=1
[ -z "$(find "$account" -name revert.json -print -quit)" ] || { echo "  revert.json is still there"; restored=1; }

banner "Summary"
status=0
for s in "${statuses[@]}"; do
  echo "  ${s%%=*}: exit status ${s#*=}"
  [ "${s#*=}" = 0 ] || status=1
done
[ "$dry_ok" = 0 ] && echo "  dry run: nothing changed" || { echo "  dry run: changes made (see above)"; status=1; }
[ "$restored" = 0 ] && echo "  revert: the estate is as before the switch-over" || { echo "  revert: the estate differs (see above)"; status=1; }
# The secrets handed to the programs appear nowhere in what they wrote (the applied estate is
# the fake's own input: its user database).
leaks=$(grep -rlF -e "$TQ_CTRL_PASSWORD" -e "$DEMO_ARM_CLIENT_SECRET" "$out" --exclude=estate-applied.json || true)
[ -z "$leaks" ] && echo "  no password or client secret in the logs, outputs, Terraform or records" ||
  { echo "  a secret was written to: $leaks"; status=1; }
echo "  Terraform and revert record: $root/$account"
echo "  Logs: $root/$out/log/tq.log and tq.alert.log; each step's output: $root/$out/<step>.out"
exit "$status"
