#!/usr/bin/env python3
"""Writes the game's names file (generated/names.inc) from the address glossary.

Every named guest variable and ROM table becomes one `.equ` line; routine entries need none
(their names state their addresses). The I/O registers are named as the game's documentation
writes them. Usage: names_from_glossary.py GLOSSARY.md > generated/names.inc
"""
import re
import sys

IO_REGISTERS = [
    ("P1", 0xFF00), ("SB", 0xFF01), ("SC", 0xFF02), ("DIV", 0xFF04), ("TIMA", 0xFF05),
    ("TMA", 0xFF06), ("TAC", 0xFF07), ("IF", 0xFF0F),
    ("NR10", 0xFF10), ("NR11", 0xFF11), ("NR12", 0xFF12), ("NR13", 0xFF13), ("NR14", 0xFF14),
    ("NR21", 0xFF16), ("NR22", 0xFF17), ("NR23", 0xFF18), ("NR24", 0xFF19),
    ("NR30", 0xFF1A), ("NR31", 0xFF1B), ("NR32", 0xFF1C), ("NR33", 0xFF1D), ("NR34", 0xFF1E),
    ("NR41", 0xFF20), ("NR42", 0xFF21), ("NR43", 0xFF22), ("NR44", 0xFF23),
    ("NR50", 0xFF24), ("NR51", 0xFF25), ("NR52", 0xFF26), ("WAVE_RAM", 0xFF30),
    ("LCDC", 0xFF40), ("STAT", 0xFF41), ("SCY", 0xFF42), ("SCX", 0xFF43), ("LY", 0xFF44),
    ("LYC", 0xFF45), ("DMA", 0xFF46), ("BGP", 0xFF47), ("OBP0", 0xFF48), ("OBP1", 0xFF49),
    ("WY", 0xFF4A), ("WX", 0xFF4B), ("KEY1", 0xFF4D), ("VBK", 0xFF4F),
    ("HDMA1", 0xFF51), ("HDMA2", 0xFF52), ("HDMA3", 0xFF53), ("HDMA4", 0xFF54), ("HDMA5", 0xFF55),
    ("BCPS", 0xFF68), ("BCPD", 0xFF69), ("OCPS", 0xFF6A), ("OCPD", 0xFF6B), ("SVBK", 0xFF70),
    ("IE", 0xFFFF),
    # Cartridge bank controller registers as the game writes them.
    ("RAM_ENABLE", 0x0000), ("ROM_BANK", 0x2100), ("ROM_BANK_FAR", 0x3000),
]

ENTRY = re.compile(r"^(func_[0-9a-f]{4}|func_[0-9a-f]{2}_[0-9a-f]{4}|rst_[0-9a-f]{2}|int_\w+|ot_main|body_\w+)$")


def main():
    rows = []
    section = ""
    for line in open(sys.argv[1], encoding="utf-8"):
        if line.startswith("## "):
            section = line[3:].strip()
            continue
        m = re.match(r"^\| (0x[0-9A-Fa-f]+|[0-9A-F]{2}:[0-9A-F]{4}) \| `([^`]+)` \| ([^|]*)\|", line)
        if not m:
            continue
        address, name, size = m.group(1), m.group(2), m.group(3).strip()
        if ENTRY.match(name) or size.startswith("code"):
            continue
        value = int(address.split(":")[-1], 16) if ":" in address else int(address, 16)
        rows.append((section, name, value, address))
    seen = {}
    out = ["; The game's names: one per guest address, as the address glossary gives them.",
           "; Written by tools/names/names_from_glossary.py; every listing includes this file.", ""]
    out.append("; I/O and bank-controller registers")
    for name, value in IO_REGISTERS:
        seen[name] = value
        out.append(f".equ {name}, 0x{value:04X}")
    current = None
    for section, name, value, address in rows:
        if name in seen:
            # Arrays and tables of one format in several banks repeat a name: the first
            # address (the array's start) keeps it.
            continue
        if section != current:
            out.append("")
            out.append("; " + section)
            current = section
        seen[name] = value
        bank = f"  ; {address}" if ":" in address else ""
        out.append(f".equ {name}, 0x{value:04X}{bank}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
