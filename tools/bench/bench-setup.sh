# Sourced by the installation benchmarks: the large setup they serve.
#   bench_make_setup <fake-setup.exe> <file> <bytes>
#       writes the stand-in setup program with random-looking bytes appended up to the size (a
#       PE image runs with data after its sections)
bench_make_setup() {
  local program=$1 file=$2 bytes=$3
  cp "$program" "$file"
  head -c 67108864 /dev/urandom >"$file.block"
  while [ "$(stat -c %s "$file")" -lt "$bytes" ]; do cat "$file.block" >>"$file"; done
  truncate -s "$bytes" "$file"
  rm -f "$file.block"
}
