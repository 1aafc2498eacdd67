#!/usr/bin/env bash
# The main job: build a sample database with the command-line program, then work with it
# through the program's own commands, as a user would.
set -euo pipefail
build=${1:-build/release}
data=${BTRV_SAMPLE_DIR:-$build/sample}
btrv="$build/bin/btrv"
step() { printf '\n$ btrv'; printf ' %q' "$@"; printf '\n'; "$btrv" "$@"; }

rm -rf "$data"
"$btrv" demo "$data"

# The sample's dictionary, from the description the demo wrote.
step dict create "$data"
step dict define "$data" customers --from "$data/customers.json" --file customers.dat
step dict tables "$data"
step describe --dict "$data" customers
step stat "$data/customers.dat"

# Records in and out: a CSV file of new customers, loaded and browsed by name.
cat > "$data/new.csv" <<'CSV'
Name,City,Balance,Joined,Active
Vidmar,Bled,310.40,2024-02-29,true
"Golob, ml.",Ptuj,-12.5,2023-07-14,false
CSV
step load --dict "$data" customers "$data/new.csv"
step browse --dict "$data" customers -i ByName -F table
step browse --dict "$data" customers -f "City = 'Ljubljana'" --fields Name,Balance -F table
step get --dict "$data" customers -i ByName --eq kos -F json
step update --dict "$data" customers -i ById --eq 9 --set City=Bohinj
step save --dict "$data" customers "$data/customers.csv"
cat "$data/customers.csv"
step save "$data/customers.dat" "$data/customers.seq"
step clone "$data/customers.dat" "$data/restored.dat"
step load "$data/restored.dat" "$data/customers.seq"
step browse --layout "$data/customers.json" "$data/restored.dat" -i ById -b -n 3 -F jsonl
step version
