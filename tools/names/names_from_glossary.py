#!/usr/bin/env python3
"""Writes the game's names file (generated/names.inc) from the address glossary and the
project's own name list (generated/project_names.inc).

Every named guest variable and ROM table of the glossary becomes one `.equ` line; routine
entries need none (their names state their addresses). The I/O registers take their usual
names. The project's list (names the glossary lacks) follows, copied
group by group, so rerunning the script on the same two inputs gives the same file byte for byte.
It refuses a name given twice, and a project name for an address the glossary names.

Usage, from the repository's root:
    tools/names/names_from_glossary.py GLOSSARY.md [PROJECT_LIST] > generated/names.inc
PROJECT_LIST defaults to generated/project_names.inc beside this script's repository.
"""
import os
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
GLOSSARY_ROW = re.compile(r"^\| (0x[0-9A-Fa-f]+|[0-9A-F]{2}:[0-9A-F]{4}) \| `([^`]+)` \| ([^|]*)\|")
PROJECT_EQU = re.compile(r"^\.equ ([A-Za-z_][A-Za-z0-9_]*), *(0x[0-9A-Fa-f]+)\b")

HEAD = [
    "; The game's names: one per guest address, as the address glossary gives them, then the",
    "; project's own names (project_names.inc). Written by tools/names/names_from_glossary.py:",
    "; never edit by hand (generated/README.md says how to add a name). Every listing includes it.",
]


def fail(message):
    sys.stderr.write("names_from_glossary: " + message + "\n")
    sys.exit(1)


def glossary_rows(path):
    """(section, name, value, address, line) of every named variable and table."""
    rows = []
    section = ""
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if line.startswith("## "):
            section = line[3:].strip()
            continue
        m = GLOSSARY_ROW.match(line)
        if not m:
            continue
        address, name, size = m.group(1), m.group(2), m.group(3).strip()
        if ENTRY.match(name) or size.startswith("code"):
            continue
        value = int(address.split(":")[-1], 16) if ":" in address else int(address, 16)
        rows.append((section, name, value, address, number))
    return rows


def project_groups(path):
    """The project list without its head: lines as written, and (name, value, line) of each name."""
    lines = open(path, encoding="utf-8").read().splitlines()
    start = 0
    while start < len(lines) and lines[start].strip():
        start += 1  # the head: the comment block up to the first empty line
    body = lines[start:]
    while body and not body[0].strip():
        body.pop(0)
    while body and not body[-1].strip():
        body.pop()
    names = []
    for offset, line in enumerate(body):
        text = line.strip()
        if not text or text.startswith(";"):
            continue
        m = PROJECT_EQU.match(text)
        if not m:
            fail(f"{path}:{start + offset + 1}: not a name line (.equ name, 0xVALUE): {text}")
        names.append((m.group(1), int(m.group(2), 16), start + offset + 1))
    return body, names


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: names_from_glossary.py GLOSSARY.md [PROJECT_LIST] > generated/names.inc")
    glossary = sys.argv[1]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    project = sys.argv[2] if len(sys.argv) == 3 else os.path.join(root, "generated", "project_names.inc")

    defined = {}  # name -> where it is given
    out = list(HEAD) + ["", "; I/O and bank-controller registers"]
    for name, value in IO_REGISTERS:
        defined[name] = "the I/O register list"
        out.append(f".equ {name}, 0x{value:04X}")

    unbanked = {}  # address outside the switchable banks -> glossary name
    current = None
    for section, name, value, address, line in glossary_rows(glossary):
        if name in defined:
            fail(f"{glossary}:{line}: `{name}` is given twice (also {defined[name]})")
        defined[name] = f"{glossary}:{line}"
        if ":" not in address:
            unbanked.setdefault(value, name)
        if section != current:
            out.append("")
            out.append("; " + section)
            current = section
        bank = f"  ; {address}" if ":" in address else ""
        out.append(f".equ {name}, 0x{value:04X}{bank}")

    body, names = project_groups(project)
    for name, value, line in names:
        if name in defined:
            fail(f"{project}:{line}: `{name}` is given twice (also {defined[name]})")
        defined[name] = f"{project}:{line}"
        if (value < 0x4000 or value >= 0x8000) and value in unbanked:
            fail(f"{project}:{line}: the glossary names 0x{value:04X} `{unbanked[value]}`; use that name")
    if body:
        out.extend(["", "; The project's own names (project_names.inc), for addresses the glossary does not name", ""])
        out.extend(body)
    print("\n".join(out))


if __name__ == "__main__":
    main()
