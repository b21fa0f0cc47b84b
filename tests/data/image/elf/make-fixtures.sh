#!/bin/sh
# Rebuilds the loader test files from firmware.s and boot.s with the SuperH binutils
# (sh-elf-as, sh-elf-ld, sh-elf-objcopy). The tests read the committed outputs.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sh-elf-as -big -o "$tmp/firmware.o" firmware.s
sh-elf-ld --no-warn-rwx-segments -T firmware.ld -o firmware.elf "$tmp/firmware.o"
sh-elf-objcopy -O srec firmware.elf firmware.mot
sh-elf-objcopy -O ihex firmware.elf firmware.hex
sh-elf-objcopy -O binary firmware.elf firmware.bin

sh-elf-as -big -o "$tmp/boot.o" boot.s
# In the SH7144's RAM window, and the same program linked into the flash instead.
sed 's/BOOT_BASE/0xFFFFE800/' boot.ld >"$tmp/ram.ld"
sed 's/BOOT_BASE/0x00001000/' boot.ld >"$tmp/rom.ld"
sh-elf-ld --no-warn-rwx-segments -T "$tmp/ram.ld" -o boot_ram.elf "$tmp/boot.o"
sh-elf-ld --no-warn-rwx-segments -T "$tmp/rom.ld" -o boot_rom.elf "$tmp/boot.o"
sh-elf-objcopy -O srec boot_ram.elf boot_ram.mot
