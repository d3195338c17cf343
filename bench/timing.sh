# Shared by the benchmark scripts: sourced after they set root, build and work. Builds
# kelvo-cli and kelvo-simulate in Release and defines cli, simulate, median and time_once.

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kelvo-cli kelvo-simulate >/dev/null
cli="$build/cli/kelvo-cli"
simulate="$build/bench/kelvo-simulate"

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# time_once FILE COMMAND...: appends "wall-seconds peak-KB" to FILE
time_once() {
    local into="$1"
    shift
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
    cat "$work/time.txt" >> "$into"
}
