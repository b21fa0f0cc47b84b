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

# Damaged or unusual links the loaders must refuse or read as objcopy -O binary does.
# A program linked at SIZEOF_HEADERS: the ELF and program headers share the first segment
# with the code, at address 0; only the sections' bytes may reach the flash.
printf 'ENTRY(_start)\nSECTIONS {\n  . = SIZEOF_HEADERS;\n  .text : { *(.text) }\n  .bss : { *(.bss) }\n}\n' >"$tmp/headers.ld"
sh-elf-ld --no-warn-rwx-segments -T "$tmp/headers.ld" -o firmware_headers.elf "$tmp/boot.o"
sh-elf-objcopy -O srec firmware_headers.elf firmware_headers.mot
# A boot program with a table moved into the flash: partly outside the RAM window.
printf '        .section .rodata\n        .long 0x12345678\n' >"$tmp/split.s"
sh-elf-as -big -o "$tmp/split.o" "$tmp/split.s"
sed 's/BOOT_BASE/0xFFFFE800/; s/^  \.bss /  .rodata 0x1000 : { *(.rodata) }\n  .bss /' boot.ld >"$tmp/split.ld"
sh-elf-ld --no-warn-rwx-segments -T "$tmp/split.ld" -o boot_split.elf "$tmp/boot.o" "$tmp/split.o"
# The boot program built little-endian: the chips run big-endian.
sh-elf-as -little -o "$tmp/boot_le.o" boot.s
sh-elf-ld -EL --no-warn-rwx-segments -T "$tmp/ram.ld" -o boot_le.elf "$tmp/boot_le.o"
# What objcopy -O binary makes of them: the bytes the loaders must place.
sh-elf-objcopy -O binary firmware_headers.elf firmware_headers.bin
sh-elf-objcopy -O binary boot_ram.elf boot_ram.bin
