# Sourced by the download benchmarks: where their files go.
#
# They write gigabytes, and on the virtual machines these benchmarks run on, writing to the
# virtual disk is erratic: the same `dd` of 1 GiB after a `sync` took 0.23 s in one run and
# 2.22 s in the next, more than the whole difference between the roads being compared. So the
# files go to a RAM folder (/dev/shm) when it has room, which takes the disk out of every road
# alike; BENCH_DIR=<folder> puts them elsewhere (BENCH_DIR=/tmp measures with the disk).
#   bench_work_dir <name> <bytes the run writes>   prints the new folder
bench_work_dir() {
  local name=$1 bytes=$2 parent=${BENCH_DIR:-}
  if [ -z "$parent" ]; then
    parent=/tmp
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
      local free; free=$(df -B1 --output=avail /dev/shm 2>/dev/null | tail -n1 | tr -d ' ')
      # Room for the run plus as much again, so that the machine keeps memory to work with.
      if [ -n "$free" ] && [ "$free" -gt $((bytes * 2)) ]; then parent=/dev/shm; fi
    fi
  fi
  mktemp -d "$parent/$name.XXXXXX"
}
