#!/usr/bin/env python3
"""The vector segment's hot loops under llvm-mca, on processors this machine
may lack: `make mca`, or

    python3 bench/mca/hot-loops.py [BUILD_DIR]      (default: build)

It takes the loops' code from the built plug-in module,
BUILD_DIR/Reelmirage.lv2/Reelmirage.so (or, where that has no symbol table,
BUILD_DIR/bench/reelmirage_lanes_bench), and prints:

- at its head, the llvm-mca version, the binary, the scheduling model each
  -mcpu runs on, and for each block the function, the unit it was built in,
  its address range, its size in instructions, the widest registers it uses,
  its exits (forward branches from inside the block to code outside it:
  paths the block leaves out) and its lane permutes and gathers;
- a matrix of cycles per frame, loop by processor model;
- a table with, for each loop and model, llvm-mca's simulated cycles per
  iteration ("c/it": Total Cycles / Iterations, the steady state with both
  dependencies and resources), its Block RThroughput ("rthru": resources
  alone, dependencies ignored, a lower bound), cycles per frame (c/it over
  the frames an iteration covers), the resource most used with its cycles
  per iteration ("top"), and from -bottleneck-analysis the share of all
  cycles in which back-end pressure rose, and the shares of all cycles it
  lays on resources ("res") and on data dependencies ("dep"; the two may
  overlap).

A figure near the top pressure means the loop is bound by that unit; one well
above both it and the RThroughput means a dependency chain sets the pace.

The loops.  recurrencesAvx2 and recurrencesAvx512: the steady loop of groups
of eight steps, one frame each, built twice (with the compressor level's
ramp and without; the one with the ramp does strictly more, so it is the
larger): the two largest innermost loops of the function.  The lane passes of
VectorLanePasses.inc, built in VectorLanesAvx2.cpp (8 lanes, ymm registers)
and VectorLanesAvx512.cpp (16 lanes, zmm), told apart by the unit their
symbol belongs to (the FILE symbol before it) and checked by their registers:
each pass's per-group loop is its largest innermost loop that uses the
unit's vector registers.  Frames per iteration: the recurrences' group, 8;
laneHeads, one group of the width's frames over the six heads; laneEcho,
laneOscillators and laneInputRows, one group of the width's frames;
lanePositions and laneClampInputs, half the width, since each of their loops
covers one of two rows (the two chorus reads, the two input sides) and a
group of frames takes two iterations.

A loop is a range of the disassembly from a conditional backward branch's
target to the branch, holding a path from the one to the other; innermost,
when it holds no other.  llvm-mca runs every instruction of the range, in
order, each iteration: forward branches inside it count as instructions and
the code they skip as run, and code the compiler placed outside the range is
left out.  So for laneHeads and laneEcho, whose table reads take plain loads
(a delay that holds still), lane permutes within a window (one that moves)
or gathers, the block holds the path laid in line (the permutes and gathers
it counts tell which); and laneHeads' block leaves out the input chain's
frames that a group runs after the six beside the heads, a loop of its own
placed out of line: the "heads chain" rows give the cost of one such frame.

llvm-mca models a loop body as if it repeated forever, with no cache misses
and perfect branch prediction, and takes loads to be independent of earlier
stores: the recurrence loop's dependencies through memory (a row's store, a
later step's load of it) are not modelled.  LLVM 19 has no scheduling model
of its own for znver5 and runs znver4's.
"""

import os
import re
import subprocess
import sys

MCA = "llvm-mca-19"
OBJDUMP = "llvm-objdump-19"
READELF = "llvm-readelf-19"
DWARFDUMP = "llvm-dwarfdump-19"
TRIPLE = "x86_64-unknown-linux-gnu"
ITERATIONS = 1000

# The models each instruction set runs on.
MODELS = {
    "avx2": ["znver2", "znver3", "znver4", "znver5", "skylake", "alderlake"],
    "avx512": ["znver4", "znver5", "icelake-client", "sapphirerapids"],
}
SHORT = {"znver2": "zn2", "znver3": "zn3", "znver4": "zn4", "znver5": "zn5", "skylake": "skl", "alderlake": "adl",
    "icelake-client": "icl", "sapphirerapids": "spr"}

# The lane passes: name, symbol, and how many of the pass's loops a group of
# frames takes (the loop runs once for each of that many rows).
LANE_PASSES = [
    ("laneHeads", "_ZN12_GLOBAL__N_19laneHeadsER13VectorScratchRK10ReadScalesRK9ReadSpansPKfjR10InputChaini", 1),
    ("lanePositions", "_ZN12_GLOBAL__N_113lanePositionsER13VectorScratchRK10ReadScalesRK9ReadSpansR10InputChaini", 2),
    ("laneEcho", "_ZN12_GLOBAL__N_18laneEchoER13VectorScratchRK7EchoRunPfS5_i", 1),
    ("laneOscillators", "_ZN12_GLOBAL__N_115laneOscillatorsER13VectorScratchRK13OscillatorRuni", 1),
    ("laneClampInputs", "_ZN12_GLOBAL__N_115laneClampInputsER13VectorScratchRK8InputRuni", 2),
    ("laneInputRows", "_ZN12_GLOBAL__N_113laneInputRowsER13VectorScratchR10InputChainRK8InputRuni", 1),
]
RECURRENCES = [
    ("recurrencesAvx2", "_Z15recurrencesAvx2R10ChainStateR13VectorScratchRK13RecurrenceRun", "avx2"),
    ("recurrencesAvx512", "_Z17recurrencesAvx512R10ChainStateR13VectorScratchRK13RecurrenceRun", "avx512"),
]
UNITS = {"avx2": ("VectorLanesAvx2.cpp", 8, "ymm"), "avx512": ("VectorLanesAvx512.cpp", 16, "zmm")}


def fail(message):
    print("hot-loops: " + message, file=sys.stderr)
    sys.exit(1)


def run(args):
    try:
        done = subprocess.run(args, capture_output=True, text=True)
    except FileNotFoundError:
        fail(args[0] + " is missing (Debian llvm-19; make mca installs it)")
    return done


def functions(binary):
    """Each function symbol's unit, address and size, from the symbol table:
    a local symbol follows the FILE symbol of the unit it came from."""
    table = run([READELF, "-sW", binary]).stdout
    unit = ""
    found = {}
    for line in table.splitlines():
        fields = line.split()
        if len(fields) < 7 or not fields[0].endswith(":"):
            continue
        kind = fields[3]
        name = fields[7] if len(fields) > 7 else ""
        if kind == "FILE":
            unit = name
        elif kind == "FUNC" and name:
            found.setdefault(name, []).append((unit, int(fields[1], 16), int(fields[2])))
    return found


def disassemble(binary, start, size):
    """The function's instructions as (address, text); text without the
    symbolic comments llvm-objdump adds."""
    out = run(
        [OBJDUMP, "-d", "--no-show-raw-insn", "--start-address=%#x" % start, "--stop-address=%#x" % (start + size),
            binary]
    ).stdout
    code = []
    for line in out.splitlines():
        m = re.match(r"\s+([0-9a-f]+):\s+(\S.*)$", line)
        if m:
            text = re.sub(r"\s*(#.*|<[^>]*>)\s*$", "", m.group(2).replace("\t", " ")).strip()
            code.append((int(m.group(1), 16), text))
    return code


BRANCH = re.compile(r"(j[a-z]+|call[a-z]*)\s+0x([0-9a-f]+)$")


def successors(code, index, i):
    """Where control goes after instruction i (indices; calls return)."""
    text = code[i][1]
    m = BRANCH.match(text)
    if m and not m.group(1).startswith("call"):
        target = index.get(int(m.group(2), 16))
        after = [target] if target is not None else []
        return after if m.group(1) in ("jmp", "jmpq") else after + [i + 1]
    if re.match(r"(ret|jmp|ud2|hlt)", text):
        return []
    return [i + 1]


def loops(code):
    """Innermost loops, as (first, last) indices: ranges from a conditional
    backward branch's target to the branch that hold a cycle through the
    branch (the target reaches the branch without leaving the range; a jump
    back from code placed out of line is no loop) and hold no other such
    range."""
    index = {address: i for i, (address, _) in enumerate(code)}
    ranges = []
    for i, (address, text) in enumerate(code):
        m = BRANCH.match(text)
        if not m or m.group(1) in ("jmp", "jmpq") or m.group(1).startswith("call"):
            continue
        first = index.get(int(m.group(2), 16))
        if first is None or first > i:
            continue
        seen, todo = {first}, [first]
        while todo:
            for n in successors(code, index, todo.pop()):
                if first <= n <= i and n not in seen:
                    seen.add(n)
                    todo.append(n)
        if i in seen:
            ranges.append((first, i))
    return [r for r in ranges if not any(o != r and r[0] <= o[0] and o[1] <= r[1] for o in ranges)]


def widest(lines):
    text = " ".join(lines)
    for reg in ("zmm", "ymm", "xmm"):
        if "%" + reg in text:
            return reg
    return "gpr"


def exits(code, first, last):
    low, high = code[first][0], code[last][0]
    count = 0
    for address, text in code[first : last + 1]:
        m = BRANCH.match(text)
        if m and int(m.group(2), 16) > address and not low <= int(m.group(2), 16) <= high:
            count += 1
    return count


def block_source(code, first, last):
    """The range as llvm-mc reads it: every branch goes to the block's head."""
    lines = [".Lhead:"]
    for _, text in code[first : last + 1]:
        m = BRANCH.match(text)
        lines.append(m.group(1) + " .Lhead" if m else text)
    return "\n".join(lines) + "\n"


def mca(source, model):
    """llvm-mca's figures for one block on one model, or (None, its error)."""
    done = subprocess.run(
        [MCA, "-mtriple=" + TRIPLE, "-mcpu=" + model, "-iterations=%d" % ITERATIONS, "-bottleneck-analysis"],
        input=source, capture_output=True, text=True,
    )
    if done.returncode != 0:
        return None, (done.stderr.strip().splitlines() or ["failed"])[0]
    out = done.stdout
    figure = {}
    for key, pattern in (
        ("iterations", r"^Iterations:\s+(\d+)"),
        ("cycles", r"^Total Cycles:\s+(\d+)"),
        ("rthroughput", r"^Block RThroughput:\s+([\d.]+)"),
        ("pressure", r"^Cycles with backend pressure increase\s+\[\s*([\d.]+)%"),
        ("res", r"^\s*Resource Pressure\s+\[\s*([\d.]+)%"),
        ("dep", r"^\s*Data Dependencies:\s+\[\s*([\d.]+)%"),
    ):
        m = re.search(pattern, out, re.M)
        figure[key] = float(m.group(1)) if m else None
    names = dict(re.findall(r"^\[([\d.]+)\]\s+- (\S+)", out, re.M))
    m = re.search(r"^Resource pressure per iteration:\n(.*)\n(.*)\n", out, re.M)
    top = ("-", 0.0)
    if m:
        for column, value in zip(re.findall(r"\[([\d.]+)\]", m.group(1)), m.group(2).split()):
            if value != "-" and float(value) > top[1]:
                top = (names.get(column, column), float(value))
    figure["top"] = top
    # The scheduling model's name: what its resources' names share.
    prefix = os.path.commonprefix(list(names.values())) if names else "?"
    figure["model"] = re.sub(r"Port$", "", prefix) or "?"
    return figure, None


def compile_unit(binary, address):
    """The compile unit holding an address, from the debug information."""
    try:
        out = subprocess.run([DWARFDUMP, "--lookup=%#x" % address, binary], capture_output=True, text=True).stdout
    except FileNotFoundError:
        return ""
    m = re.search(r"DW_TAG_compile_unit.*?DW_AT_name\s+\(\"([^\"]*)\"\)", out, re.S)
    return os.path.basename(m.group(1)) if m else ""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    if len(sys.argv) > 2:
        fail("usage: hot-loops.py [BUILD_DIR]")
    binary = None
    for candidate in ("Reelmirage.lv2/Reelmirage.so", "bench/reelmirage_lanes_bench"):
        path = os.path.join(build, candidate)
        if os.path.isfile(path):
            table = functions(path)
            if RECURRENCES[0][1] in table:
                binary = path
                break
            print("%s: no symbols for the loops (stripped?); trying the next binary" % path)
    if binary is None:
        fail("no binary with the loops' symbols in %s (build the plug-in first)" % build)

    m = re.search(r"LLVM version (\S+)", run([MCA, "--version"]).stdout)
    print("llvm-mca %s (%s), -mtriple=%s, -iterations=%d" % (m.group(1) if m else "?", MCA, TRIPLE, ITERATIONS))
    m = re.search(r"Build ID:\s*(\S+)", run([READELF, "-n", binary]).stdout)
    print("binary   %s (build id %s)" % (binary, m.group(1) if m else "none"))
    print("blocks   (function [unit] address range, instructions, widest registers, exits, permutes, gathers)")

    blocks = []  # (label, instruction set, frames per iteration, llvm-mc source)

    def take(label, name, unit, start, code, chosen, target, frames):
        first, last = chosen
        lines = [t for _, t in code[first : last + 1]]
        unit = unit or compile_unit(binary, start) or "?"
        permutes = sum(t.startswith("vperm") for t in lines)
        gathers = sum(t.startswith("vgather") for t in lines)
        print("  %-22s %s [%s] %#x-%#x, %d, %s, %d, %d, %d"
            % (label, name, unit, code[first][0], code[last][0], len(lines), widest(lines),
                exits(code, first, last), permutes, gathers))
        blocks.append((label, target, frames, block_source(code, first, last)))

    def by_size(found):
        return sorted(found, key=lambda r: (-(r[1] - r[0]), r[0]))

    for name, symbol, target in RECURRENCES:
        entries = table.get(symbol, [])
        if len(entries) != 1:
            print("  %s: not found in the symbol table; left out" % name)
            continue
        unit, start, size = entries[0]
        code = disassemble(binary, start, size)
        found = by_size(loops(code))
        if len(found) < 2:
            print("  %s: fewer than two innermost loops; left out" % name)
            continue
        short = name.replace("recurrences", "recur ")
        take(short + " group", name, unit, start, code, found[1], target, 8)
        take(short + " ramp", name, unit, start, code, found[0], target, 8)

    for target in ("avx2", "avx512"):
        unit_name, width, register = UNITS[target]
        for name, symbol, rows in LANE_PASSES:
            label = "%s x%d" % (name, width)
            entries = [e for e in table.get(symbol, []) if e[0] == unit_name]
            if len(entries) != 1:
                print("  %s: no symbol %s in %s; left out" % (label, name, unit_name))
                continue
            _, start, size = entries[0]
            code = disassemble(binary, start, size)
            if register == "ymm" and any("%zmm" in t for _, t in code):
                print("  %s: the AVX2 build uses zmm registers; left out" % label)
                continue
            found = loops(code)
            vector = [r for r in found if any("%" + register in t for _, t in code[r[0] : r[1] + 1])]
            if not vector:
                print("  %s: no innermost loop on %s registers; left out" % (label, register))
                continue
            take(label, name, unit_name, start, code, by_size(vector)[0], target, width // rows)
            if name == "laneHeads":
                # Its other loop: the input chain's frames a group runs
                # after the six beside the heads, a frame a step, placed
                # out of line.
                scalar = [r for r in found if r not in vector]
                if scalar:
                    take("heads chain x%d" % width, name, unit_name, start, code, by_size(scalar)[0], target, 1)
                else:
                    print("  heads chain x%d: no scalar loop in laneHeads; left out" % width)

    results = {}
    used = {}
    for label, target, frames, source in blocks:
        for model in MODELS[target]:
            figure, error = mca(source, model)
            results[(label, model)] = (figure, error)
            if figure:
                used.setdefault(model, figure["model"])
    print("models   " + ", ".join("%s %s" % (model, used[model]) for model in used)
        + " (-mcpu and the scheduling model it runs on)")

    models = list(dict.fromkeys(MODELS["avx2"] + MODELS["avx512"]))
    print()
    print("cycles per frame, simulated (Total Cycles / Iterations / frames)")
    print("%-22s %6s " % ("loop", "frames") + " ".join("%6s" % SHORT[m] for m in models))
    for label, target, frames, _ in blocks:
        cells = []
        for model in models:
            figure, error = results.get((label, model), (None, None))
            if figure:
                cells.append("%6.2f" % (figure["cycles"] / figure["iterations"] / frames))
            else:
                cells.append("%6s" % ("fail" if error else "-"))
        print("%-22s %6d " % (label, frames) + " ".join(cells))

    print()
    print("c/it: Total Cycles / Iterations; rthru: Block RThroughput; c/frame: c/it / frames; top: the resource")
    print("most used, cycles per iteration; back-end: % of cycles with back-end pressure rising, of them on")
    print("resources and on data dependencies (-bottleneck-analysis)")
    print("%-22s %-14s %7s %7s %7s  %-20s %s" % ("loop", "model", "c/it", "rthru", "c/frame", "top", "back-end"))
    for label, target, frames, _ in blocks:
        for model in MODELS[target]:
            figure, error = results[(label, model)]
            if not figure:
                print("%-22s %-14s llvm-mca failed: %s" % (label, model, error))
                continue
            per = figure["cycles"] / figure["iterations"]
            if figure["pressure"] is None:
                backend = "none found"
            else:
                backend = "%.0f%%: res %.0f%% dep %.0f%%" % (figure["pressure"], figure["res"] or 0, figure["dep"] or 0)
            print("%-22s %-14s %7.1f %7.1f %7.2f  %-20s %s"
                % (label, model, per, figure["rthroughput"], per / frames, "%s %.1f" % figure["top"], backend))


if __name__ == "__main__":
    main()
