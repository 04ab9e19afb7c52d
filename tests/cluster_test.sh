#!/usr/bin/env bash
# Scaling out across hosts, on hosts made for the test: a controller and four
# hosts, each a network namespace, on one bridge inside the controller's
# namespace. Slurm (slurmctld, one slurmd per host, munge) runs one task per
# part, and GNU parallel pipes blocks over ssh (one sshd per host); the rows,
# joined in order, must be the bytes of one run over the whole input.
#
#   tests/cluster_test.sh PATH-TO-CONNFILTER
#
# Needs root and `ip netns`; otherwise it says why and exits 77 (skipped).
# Every packet stays inside the namespaces: they have no route but their own
# subnet, every client runs inside them, and the root namespace blackholes
# the subnet. Every daemon is stopped by its PID and every namespace removed
# on exit.
set -u
connfilter=$(readlink -f "$1")
source "$(dirname "$0")/check.sh"
source "$(dirname "$0")/edge_input.sh"

skip() {
    echo "skip - $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip unshare mount munged slurmctld slurmd srun sinfo sshd ssh ssh-keygen parallel split timeout; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

hosts=(node1 node2 node3 node4)
tag=cf$$
declare -A netns address sshd
netns[ctl]=${tag}ctl
for host in "${hosts[@]}"; do netns[$host]=$tag$host; done
daemons=()
namespaces=()
blackhole=""
work=""

# Daemons first (TERM, then KILL after a bounded wait), then whatever still
# runs in the namespaces (job steps, ssh sessions), then the namespaces, the
# route and the files.
cleanup() {
    local pid ns tries pids
    for pid in "${daemons[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${daemons[@]}"; do
        for ((tries = 0; tries < 50; tries++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
    done
    for ns in "${namespaces[@]}"; do
        for ((tries = 0; tries < 20; tries++)); do
            mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null)
            ((${#pids[@]})) || break
            kill -KILL "${pids[@]}" 2>/dev/null
            sleep 0.1
        done
        ip netns delete "$ns"
    done
    [ -n "$blackhole" ] && ip route delete blackhole "$blackhole"
    [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

# on HOST COMMAND...: runs COMMAND on HOST, with the host's name as its own
# (Slurm's daemons take their node name from it).
as_host='hostname "$0" && exec "$@"'
on() {
    local host=$1
    shift
    ip netns exec "${netns[$host]}" unshare --uts sh -c "$as_host" "$host" "$@"
}

# start NAME HOST COMMAND...: a daemon in the foreground on HOST, its output
# in NAME.log. Each wrapper execs the next, so $! is the daemon's own PID.
start() {
    local name=$1 host=$2
    shift 2
    ip netns exec "${netns[$host]}" unshare --uts sh -c "$as_host" "$host" "$@" >"$work/$name.log" 2>&1 &
    daemons+=($!)
}

# wait_until SECONDS COMMAND...: polls COMMAND five times a second.
wait_until() {
    local limit=$1 tries start=$SECONDS
    shift
    for ((tries = 0; tries < limit * 5 && SECONDS - start <= limit; tries++)); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

ip netns add "${netns[ctl]}" 2>/dev/null || skip "ip netns add does not work here"
namespaces+=("${netns[ctl]}")

# A /24 that nothing in the root namespace routes to or lives in but for the
# default route, blackholed there for the test.
for ((try = 0; try < 16; try++)); do
    candidate=10.213.$(((($$ + try) % 200) + 20)).0/24
    [ -z "$(ip route show table all root "$candidate")" ] || continue
    ip route show table all match "$candidate" | grep -qv '^default ' && continue
    if refusal=$(ip route add blackhole "$candidate" 2>&1); then
        blackhole=$candidate
        break
    fi
done
[ -n "$blackhole" ] || skip "no 10.213.x.0/24 could be blackholed for the test's hosts: ${refusal:-all in use}"
prefix=${blackhole%.0/24}
address[ctl]=$prefix.1
for ((i = 0; i < ${#hosts[@]}; i++)); do address[${hosts[i]}]=$prefix.$((11 + i)); done

work=$(mktemp -d)
chmod 711 "$work" # munged wants every directory above its socket searchable

# The bridge lives in the controller's namespace, so the root namespace has
# no interface on the subnet.
ip -n "${netns[ctl]}" link set lo up &&
    ip -n "${netns[ctl]}" link add br0 type bridge &&
    ip -n "${netns[ctl]}" address add "${address[ctl]}/24" dev br0 &&
    ip -n "${netns[ctl]}" link set br0 up || exit 1
for host in "${hosts[@]}"; do
    ip netns add "${netns[$host]}" || exit 1
    namespaces+=("${netns[$host]}")
    ip -n "${netns[ctl]}" link add "$host" type veth peer name eth0 netns "${netns[$host]}" &&
        ip -n "${netns[ctl]}" link set "$host" master br0 up &&
        ip -n "${netns[$host]}" link set lo up &&
        ip -n "${netns[$host]}" address add "${address[$host]}/24" dev eth0 &&
        ip -n "${netns[$host]}" link set eth0 up || exit 1
done

# Inputs: the edge input (CRLF, NUL bytes, lines over
# 499 bytes), and a few hundred MB of ordinary lines ending without a newline.
edge_input "$work/edge.log"
awk 'BEGIN {
    srand(11)
    for (k = 0; k < 5000000; k++) {
        r = int(rand() * 10)
        if (r < 5) printf "CONN tcp est %d 10.0.%d.%d %d 93.184.%d.%d 443\n", k, k % 256, k % 7, k * 3, k % 200, k % 13
        else if (r < 8) printf "HOST gw-%d 10.1.%d.1 uptime=%dd load %d.%02d %d.%02d\n", k, k % 256, k, k % 9, k % 100, k % 7, k % 97
        else if (r < 9) printf "CONN\tudp\tnew\t53\t10.2.%d.%d\r\n", k % 256, k % 251
        else printf "  CONN indented, not a record %d\n", k
    }
    printf "CONN tcp last line without a newline"
}' >"$work/big.log"
inputs=(edge big)
for input in "${inputs[@]}"; do "$connfilter" "$work/$input.log" "$work/$input.rows" || exit 1; done
echo "# inputs: edge $(stat -c %s "$work/edge.log") bytes, big $(stat -c %s "$work/big.log") bytes"

# --- Slurm ---------------------------------------------------------------

mkdir -p "$work/munge" "$work/slurm/state" &&
    head -c 1024 /dev/urandom >"$work/munge/key" &&
    chmod 600 "$work/munge/key" && chmod 711 "$work/munge" || exit 1
start munged ctl munged --foreground --force --socket="$work/munge/socket" --key-file="$work/munge/key" \
    --pid-file="$work/munge/pid" --log-file="$work/munge/log" --seed-file="$work/munge/seed"
wait_until 10 test -S "$work/munge/socket" || {
    cat "$work/munged.log"
    exit 1
}

cat >"$work/slurm/slurm.conf" <<EOF
ClusterName=connfilter
SlurmctldHost=ctl(${address[ctl]})
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool-%n
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd-%n.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
InactiveLimit=0
KillWait=5
MailProg=/bin/true
EOF
# Every host is this machine: each gets all its CPUs.
for host in "${hosts[@]}"; do
    echo "NodeName=$host NodeAddr=${address[$host]} CPUs=$(nproc) State=UNKNOWN" >>"$work/slurm/slurm.conf"
    mkdir -p "$work/slurm/spool-$host" || exit 1
done
echo "PartitionName=hosts Nodes=$(
    IFS=,
    echo "${hosts[*]}"
) Default=YES MaxTime=INFINITE State=UP" >>"$work/slurm/slurm.conf"
# `ip netns exec` mounts a fresh /sys, with no cgroup file system in it:
# autodetection fails there, the v1 plugin does without.
echo "CgroupPlugin=cgroup/v1" >"$work/slurm/cgroup.conf"
export SLURM_CONF=$work/slurm/slurm.conf

start slurmctld ctl slurmctld -D -i -f "$SLURM_CONF"
for host in "${hosts[@]}"; do start "slurmd-$host" "$host" slurmd -D -f "$SLURM_CONF"; done
idle_hosts() { [ "$(on ctl sinfo -h -o '%t %D' 2>/dev/null)" = "idle ${#hosts[@]}" ]; }
slurm_ready() {
    wait_until 60 idle_hosts || {
        on ctl sinfo
        tail -n 5 "$work/slurm/slurmctld.log"
        return 1
    }
}
check "slurm: the four hosts are idle" slurm_ready

# Task i of K reads its part with `split -n l/i/K` and writes its rows to
# part i, on whichever host Slurm gives it; pipefail, so that a part that
# cannot be read fails the task rather than giving no rows.
tasks=$((2 * ${#hosts[@]}))
slurm_parts() {
    local input=$1
    rm -rf "$work/parts" && mkdir "$work/parts" || return 1
    on ctl timeout 90 srun --nodes="${#hosts[@]}" --ntasks="$tasks" --ntasks-per-node=2 \
        --immediate=30 --kill-on-bad-exit=1 --time=5 bash -c 'set -o pipefail
            i=$((SLURM_PROCID + 1)); part=$(printf "%s/%04d" "$3" "$i")
            hostname >"$part.host"
            split -n "l/$i/$SLURM_NTASKS" "$2" | "$1" - - >"$part.rows"' \
        task "$connfilter" "$input" "$work/parts"
}
slurm_rows() {
    local input=$1
    slurm_parts "$work/$input.log" || return 1
    [ "$(cat "$work/parts"/*.host | sort -u | wc -l)" -eq "${#hosts[@]}" ] || {
        echo "# the tasks ran on $(cat "$work/parts"/*.host | sort -u | tr '\n' ' ')"
        return 1
    }
    cat "$work/parts"/*.rows >"$work/slurm-$input.rows" && cmp "$work/$input.rows" "$work/slurm-$input.rows"
}
for input in "${inputs[@]}"; do
    check "slurm: srun -n $tasks on four hosts, split -n l/i/$tasks | connfilter: the whole run's bytes ($input)" \
        slurm_rows "$input"
done
unreadable_part_fails() { ! slurm_parts "$work/missing.log" 2>/dev/null; }
check "slurm: a part that cannot be read fails srun" unreadable_part_fails

# --- GNU parallel over ssh -------------------------------------------------

mkdir -p "$work/ssh" "$work/parallel" &&
    ssh-keygen -q -t ed25519 -N '' -C connfilter-test -f "$work/ssh/id" &&
    ssh-keygen -q -t ed25519 -N '' -C connfilter-test-host -f "$work/ssh/host_key" &&
    cp "$work/ssh/id.pub" "$work/ssh/authorized_keys" || exit 1
logins=()
for host in "${hosts[@]}"; do
    echo "${address[$host]} $(cat "$work/ssh/host_key.pub")" >>"$work/ssh/known_hosts"
    logins+=("2/${address[$host]}")
    cat >"$work/ssh/sshd-$host.conf" <<EOF
ListenAddress ${address[$host]}
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd-$host.pid
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
UseDNS no
PrintMotd no
MaxStartups 64
MaxSessions 64
EOF
done
cat >"$work/ssh/config" <<EOF
Host *
    User root
    IdentityFile $work/ssh/id
    IdentitiesOnly yes
    UserKnownHostsFile $work/ssh/known_hosts
    GlobalKnownHostsFile /dev/null
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 5
    ServerAliveInterval 5
    ServerAliveCountMax 3
    ControlPath none
    LogLevel ERROR
EOF
for host in "${hosts[@]}"; do
    # sshd needs /run/sshd: a tmpfs on /run in the mount namespace that
    # `ip netns exec` made holds it, and the host's /run is left alone.
    start "sshd-$host" "$host" sh -c 'mount -t tmpfs -o mode=755 connfilter-test /run &&
        mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f "$0"' "$work/ssh/sshd-$host.conf"
    sshd[$host]=${daemons[-1]}
done
ssh_answers() { on ctl ssh -F "$work/ssh/config" "${address[$1]}" true 2>/dev/null; }
ssh_ready() {
    wait_until 20 ssh_answers "$1" || {
        tail -n 5 "$work/sshd-$1.log"
        return 1
    }
}
for host in "${hosts[@]}"; do check "ssh: $host answers" ssh_ready "$host"; done

# The README's recipe: blocks cut at line boundaries, one per job slot, two
# slots per host, rows in input order, and the first failure ends the run.
export PARALLEL_HOME=$work/parallel
login_list=$(
    IFS=,
    echo "${logins[*]}"
)
recipe() {
    local input=$1 name=$2
    shift 2
    on ctl timeout 90 parallel --ssh "ssh -F $work/ssh/config" -S "$login_list" --joblog "$work/$name.jobs" \
        --pipe-part -a "$work/$input.log" --block -1 -k "$@" "$connfilter" - - \
        >"$work/$name.rows" 2>"$work/$name.err"
}
parallel_rows() {
    local input=$1
    recipe "$input" "parallel-$input" --halt now,fail=1 || {
        cat "$work/parallel-$input.err"
        return 1
    }
    [ "$(awk -F'\t' 'NR > 1 { print $2 }' "$work/parallel-$input.jobs" | sort -u | wc -l)" -eq "${#hosts[@]}" ] || {
        cat "$work/parallel-$input.jobs"
        return 1
    }
    cmp "$work/$input.rows" "$work/parallel-$input.rows"
}
for input in "${inputs[@]}"; do
    check "parallel: -S four hosts --pipe-part --block -1 -k --halt now,fail=1: the whole run's bytes ($input)" \
        parallel_rows "$input"
done

# A host stops: its sshd ends and its link goes down, so that connections to
# it time out. The recipe must not pass as success.
kill -TERM "${sshd[node4]}" && ip -n "${netns[ctl]}" link set node4 down || exit 1
stopped_host_fails() {
    recipe big stopped --halt now,fail=1
    local status=$?
    echo "# node4 stopped: exit $status, $(stat -c %s "$work/stopped.rows") of $(stat -c %s "$work/big.rows")" \
        "bytes of rows, failed jobs: $(awk -F'\t' 'NR > 1 && $7 != 0 { printf "%s ", $1 }' "$work/stopped.jobs")"
    [ "$status" -ne 0 ]
}
check "parallel: the recipe with a host stopped exits non-zero" stopped_host_fails

# Retries do not save it: under --pipe-part a retried job gets no input and
# exits 0. Shown, not checked: it is parallel's behaviour, not connfilter's.
recipe big retried --retries 3
echo "# with --retries 3 in place of --halt: exit $?, $(stat -c %s "$work/retried.rows") of" \
    "$(stat -c %s "$work/big.rows") bytes of rows, $(awk -F'\t' 'NR > 1 && $7 != 0' "$work/retried.jobs" | wc -l)" \
    "failed jobs in the log"

finish cluster
