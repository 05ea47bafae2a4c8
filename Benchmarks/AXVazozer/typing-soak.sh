#!/usr/bin/env bash
# The running application (release) capturing a text window while a user types into it: a word
# every few seconds for the given minutes, in a private desktop session with a window manager.
# Each minute appends one line to the output file:
#
#   minute  rss_mb  cpu_pct  records  anon_mb  file_mb  shmem_mb
#
# (the application's resident memory, its CPU over that minute in % of one core, the journal's
# records so far, and the resident memory split into private pages (heap, stacks), pages of mapped
# files and libraries, and shared memory), then prints the series' first, last and peak resident
# memory and the growth from the fifth minute to the end.
#
# Usage: Benchmarks/AXVazozer/typing-soak.sh [MINUTES (60)] [OUTPUT (typing-soak.tsv)] [SECONDS BETWEEN WORDS (3)]
#          [MILLISECONDS BETWEEN KEYS (20)]
# Each key of a word changes the text and asks for a read, so 20 ms between keys makes several
# records per word (its intermediate states); 0 types the word at once (about one record per word).
# TARVO_APPLICATION names the executable (default: the release build's). With TARVO_SOAK_KEEP_JOURNAL
# set to a folder, the journal's records are copied there at the end (to compare consecutive records).
set -euo pipefail
cd "$(dirname "$0")/../.."

minutes=${1:-60}
output=$(realpath -m "${2:-typing-soak.tsv}")
pause=${3:-3}
key_delay=${4:-20}
application=$(realpath -m "${TARVO_APPLICATION:-build/release/Sources/TarvoVuvoApp/UI/TarvoVuvo}")

if [[ -z ${TARVO_AX_SESSION:-} ]]; then
  export TARVO_APPLICATION=$application
  exec Tests/AXIntegrationTests/run-under-xvfb.sh "$0" "$minutes" "$output" "$pause" "$key_delay"
fi

for tool in xdotool zenity; do
  command -v "$tool" >/dev/null || { echo "typing-soak: $tool is not installed (scripts/setup)" >&2; exit 1; }
done
[[ -x $application ]] || { echo "typing-soak: $application is missing (cmake --build --preset release)" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-soak.XXXXXX")
for folder in home config/tarvo data state cache logs; do mkdir -p "$root/$folder"; done
# Capture resumes at launch, as after a first "Start capture".
echo '{"resumeVazozerAtLaunch": true}' >"$root/config/tarvo/sh.tarvo.vuvo.json"
for line in $(seq 200); do echo "Soak line $line with a few ordinary words."; done >"$root/soak.txt"

pids=()
cleanup() {
  if [[ -n ${TARVO_SOAK_KEEP_JOURNAL:-} && -d $root/data/TarvoVuvoVazozer/observations ]]; then
    mkdir -p "$TARVO_SOAK_KEEP_JOURNAL"
    cp -p "$root"/data/TarvoVuvoVazozer/observations/*.json "$TARVO_SOAK_KEEP_JOURNAL"/ 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state \
  XDG_CACHE_HOME=$root/cache QT_QPA_PLATFORM=xcb

# An unlocked keyring, as a desktop login provides (the activity index keeps its key there).
if [[ -x /usr/bin/gnome-keyring-daemon ]]; then
  echo tarvo-soak-password | /usr/bin/gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$root/logs/keyring.log" 2>&1 &
  pids+=($!)
fi

zenity --text-info --editable --filename="$root/soak.txt" >/dev/null 2>"$root/logs/zenity.log" &
zenity_pid=$!
pids+=($zenity_pid)
"$application" >"$root/logs/tarvo.log" 2>&1 &
tarvo_pid=$!
pids+=($tarvo_pid)

# The text window in front and its text area focused, once both windows are up.
window=""
for _ in $(seq 100); do
  window=$(xdotool search --sync --onlyvisible --pid "$zenity_pid" 2>/dev/null | head -n1 || true)
  [[ -n $window ]] && break
  sleep 0.2
done
[[ -n $window ]] || { echo "typing-soak: the zenity window never showed" >&2; exit 1; }
sleep 5
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+End

journal=$root/data/TarvoVuvoVazozer/observations
records() { find "$journal" -maxdepth 1 -name '*.json' 2>/dev/null | wc -l; }
rss_mb() { awk -v field="${1:-VmRSS}:" '$1 == field { printf "%.1f", $2 / 1024 }' "/proc/$tarvo_pid/status"; }
cpu_ticks() { awk '{ sub(/^.*\) /, ""); split($0, f, " "); print f[12] + f[13] }' "/proc/$tarvo_pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)

printf 'minute\trss_mb\tcpu_pct\trecords\tanon_mb\tfile_mb\tshmem_mb\n' >"$output"
started=$(date +%s)
next_sample=$((started + 60))
last_ticks=$(cpu_ticks)
minute=0
word=0
while ((minute < minutes)); do
  kill -0 "$tarvo_pid" 2>/dev/null || { echo "typing-soak: the application ended early: $(tail -n 20 "$root/logs/tarvo.log")" >&2; exit 1; }
  # Keeps the text window in front should anything have taken the focus.
  if [[ $(xdotool getactivewindow 2>/dev/null || true) != "$window" ]]; then
    xdotool windowactivate --sync "$window" 2>/dev/null || true
  fi
  xdotool type --delay "$key_delay" "word$word "
  word=$((word + 1))
  sleep "$pause"
  now=$(date +%s)
  if ((now >= next_sample)); then
    minute=$((minute + 1))
    ticks=$(cpu_ticks)
    cpu=$(awk -v t="$((ticks - last_ticks))" -v hz="$ticks_per_second" -v s="$((now - next_sample + 60))" \
      'BEGIN { printf "%.1f", 100 * t / hz / s }')
    last_ticks=$ticks
    next_sample=$((next_sample + 60))
    printf '%d\t%s\t%s\t%d\t%s\t%s\t%s\n' "$minute" "$(rss_mb)" "$cpu" "$(records)" "$(rss_mb RssAnon)" "$(rss_mb RssFile)" \
      "$(rss_mb RssShmem)" \
      >>"$output"
  fi
done

# The typed text reached the journal (a word typed a minute before the end).
if grep -rqs "word$((word > 20 ? word - 20 : 0))" "$journal"; then reached=yes; else reached=no; fi
echo "typing-soak: a word typed a minute before the end is in the journal: $reached"
awk -F'\t' 'NR == 2 { first = $2 } NR == 6 { fifth = $2 } NR > 1 { last = $2; if ($2 > peak) peak = $2 }
  END { printf "typing-soak: RSS first %s MB, after five minutes %s MB, last %s MB, peak %s MB", first, fifth, last, peak;
        if (fifth > 0) printf ", growth since the fifth minute %.1f %%", 100 * (last - fifth) / fifth; print "" }' "$output"
