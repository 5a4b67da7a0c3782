#!/usr/bin/env bash
# sbr_fuzz_seeds.sh FOLDER: writes the SBR fuzz target's seeds into FOLDER: for every core rate and
# layout, with and without concealment and CRC, the generator form with a spread of input bytes,
# and a few payloads taken as they are.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
i=0
for flags in 64 67 69 72 75 83 99 101 107 192 195 203 224 227; do
  for seed in 1 2 3; do
    {
      printf "\\x$(printf '%02x' "$flags")"
      # A repeating but varied body: every byte value appears, in an order per seed.
      for n in $(seq 0 255); do printf "\\x$(printf '%02x' $(( (n * (2 * seed + 1) + 17 * seed) % 256 )))"; done
    } > "$corpus/seed$i"
    i=$((i + 1))
  done
done
for flags in 3 11 19 27; do
  { printf "\\x$(printf '%02x' "$flags")"; printf '\x14\xd5\x2a\x80\x10\xff\x00\x55\xaa\x3c'; } > "$corpus/raw$flags"
done
# Payloads taken from HE-AAC streams of our own (mono, channel pair, parametric stereo; written by
# the tests' stream writer) behind the target's small core element, every third one damaged: cut
# in half, a fill count three bytes too long or too short, a start and crossover band that no band
# table allows, a saturated field, flipped bits.
cp "$(dirname "$0")"/sbr_seeds/* "$corpus/"
