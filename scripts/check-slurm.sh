#!/usr/bin/env bash
# Runs the README's permutation job array on a Slurm cluster of this one machine: starts
# munge and the Slurm daemons with a configuration of their own in a temporary folder,
# submits 10 blocks of the bundled sample and the merge job after them, checks that the
# merged null files are the very bytes of one run over all the permutations, and stops
# the daemons. Needs root (slurmd runs jobs as their users).
#   scripts/check-slurm.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cli="$build/cli/kelvo-cli"
[ -x "$cli" ] || { echo "no kelvo-cli in $build: build it first" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
    echo "check-slurm.sh starts slurmd, which needs root" >&2
    exit 1
fi
if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y slurm-wlm munge >/dev/null
fi

work="$(mktemp -d)"
state="$work/slurm"
mkdir -p "$state/spool" "$state/state" /run/munge /var/log/munge
host="$(hostname -s)"
cleanup() {
    for pid in "$state"/slurmd.pid "$state"/slurmctld.pid; do
        [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null || true
    done
    [ -f "$state/munged.pid" ] && kill "$(cat "$state/munged.pid")" 2>/dev/null || true
    sleep 1
    rm -rf "$work"
}
trap cleanup EXIT

# munge: a key of its own, its socket where Slurm looks for it.
chown munge:munge /run/munge /var/log/munge 2>/dev/null || true
if [ ! -s /etc/munge/munge.key ]; then
    dd if=/dev/urandom of=/etc/munge/munge.key bs=1024 count=1 status=none
    chown munge:munge /etc/munge/munge.key
    chmod 400 /etc/munge/munge.key
fi
munged --force --pid-file="$state/munged.pid"

cat >"$state/slurm.conf" <<EOF
ClusterName=kelvo-check
SlurmctldHost=$host
AuthType=auth/munge
SlurmUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmdSpoolDir=$state/spool
StateSaveLocation=$state/state
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=check Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$state/slurm.conf"
slurmctld -c
slurmd -c
for _ in $(seq 1 50); do
    sinfo -h -o %t 2>/dev/null | grep -q idle && break
    sleep 0.2
done
sinfo -h -o %t | grep -q idle || { echo "the Slurm node did not come up" >&2; cat "$state"/*.log >&2; exit 1; }

# The README's job array, on the bundled sample, with kelvo-cli on the PATH.
cd "$work"
cp "$root/examples/sample-study.csv" fixes.csv
cat >null-blocks.sh <<EOF
#!/bin/bash
#SBATCH --job-name=kelvo-null
#SBATCH --array=0-9
#SBATCH --cpus-per-task=1
#SBATCH --output=$work/slurm-%A_%a.out
K=\$SLURM_ARRAY_TASK_ID
blocks="\$1"
mkdir -p "\$blocks"
kelvo-cli --input fixes.csv --spatial 500 --quiet --out "runs/\$blocks/\$K" \\
          --permute trajectory --iterations 20 --seed 42 --seed-block "\$K" --null "\$blocks/null-\$K.csv"
EOF
export PATH="$(dirname "$cli"):$PATH"
blocks="blocks-check"
job=$(sbatch --parsable --chdir="$work" null-blocks.sh "$blocks")
merge=$(sbatch --parsable --chdir="$work" --output="$work/merge.out" --dependency=afterok:"$job" \
        --wrap "kelvo-cli merge-null $blocks/null-*.accumulators --null null.csv")
for _ in $(seq 1 600); do
    squeue -h -j "$job,$merge" 2>/dev/null | grep -q . || break
    sleep 0.5
done
cat "$work/merge.out"
[ -f null.csv ] || { echo "the merge job wrote no null file" >&2; cat "$work"/slurm-*.out "$state"/*.log >&2; exit 1; }

"$cli" --input fixes.csv --spatial 500 --quiet --out one --permute trajectory --iterations 200 --seed 42 \
    --null one.csv >/dev/null
for ending in .csv .summary.csv .accumulators; do
    cmp "null$ending" "one$ending"
done
echo "Slurm check passed: 10 blocks merged give the bytes of one run of 200 permutations"
