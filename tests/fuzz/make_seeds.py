#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

Each seed follows the byte layout written at the top of its target's source
file.  They start the fuzzer from the situations a host really produces (a
playing transport, parameter automation, option changes) and from the
hostile values that once hung or broke the plug-in, so that the short fuzz
runs of the test command replay them every time.  Usage: make_seeds.py
(from any directory); existing seeds of the same name are overwritten.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u8(v): return struct.pack('<B', v)
def u16(v): return struct.pack('<H', v)
def u32(v): return struct.pack('<I', v)
def f32(v): return struct.pack('<f', v)
def f64(v): return struct.pack('<d', v)


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(data)


# ---- transport: keys 0 ticksPerBeat 1 speed 2 bar 3 barBeat 4 beatUnit
# 5 beatsPerBar 6 beatsPerMinute 7 frame; value types 0 Double 1 Float 2 Int
# 3 Long 5 Bool 7 String 9 any type

def prop(key, vtype, value):
    return u8(key) + u8(vtype) + value


def position(props, kind=0):
    return u8(kind) + u8(0) + u8(0) + u8(len(props)) + b''.join(props)


def block(frames, events, amplitude=64):
    return u16(frames) + u8(amplitude) + u8(len(events)) + b''.join(events)


def playing(bpm=f32(120.0), bpm_type=1, speed=f64(1.0)):
    return position([prop(1, 0, speed), prop(6, bpm_type, bpm), prop(5, 1, f32(4.0)), prop(4, 2, u32(4)),
                     prop(2, 3, struct.pack('<q', 0)), prop(3, 1, f32(0.0)), prop(7, 3, struct.pack('<q', 0))])


advance = block(256, [])
write('transport', 'playing', u8(1) + block(256, [playing()]) + advance * 3)
write('transport', 'stop-start', u8(1) + block(256, [playing()]) + advance
      + block(256, [position([prop(1, 0, f64(0.0))])]) + advance + block(512, [playing()]) + advance)
write('transport', 'tempo-infinite', u8(1) + block(256, [playing(bpm=f32(float('inf')))]) + advance)
write('transport', 'tempo-huge', u8(1) + block(256, [playing(bpm=f32(3e38))]) + advance)
write('transport', 'speed-huge', u8(1) + block(256, [playing(speed=f64(1e300))]) + advance)
write('transport', 'wrong-types', u8(0) + block(128, [position([
    prop(2, 7, u8(3) + b'bar'), prop(1, 5, u32(1)), prop(6, 9, u32(7) + u8(4) + f32(120.0)),
    prop(3, 0, f64(float('nan'))), prop(7, 0, f64(-1e300)), prop(4, 0, f64(1e20))])]) + advance)
write('transport', 'blank-and-repeats', u8(2) + block(333, [
    position([prop(1, 0, f64(1.0)), prop(11, 0, f64(0.0)), prop(6, 1, f32(90.0))], kind=3),
    u8(4) + u32(7), u8(5), playing()]) + block(0, []) + block(4096, []))

# ---- raw events: URIDs 1 Sequence 2 Object 3 Blank 4 Position 5 ticksPerBeat
# 6 speed 7 bar 8 barBeat 9 beatUnit 10 beatsPerBar 11 beatsPerMinute
# 12 frame 13 Double 14 Float 15 Int 16 Long 17 String 18 Chunk

def atom(size, type_): return u32(size) + u32(type_)
def raw_prop(key, type_, body): return u32(key) + u32(0) + atom(len(body), type_) + body.ljust((len(body) + 7) // 8 * 8, b'\0')
def raw_object(props, otype=4, size=None):
    body = u32(0) + u32(otype) + b''.join(props)
    return atom(len(body) if size is None else size, 2) + body
def raw_event(body): return struct.pack('<q', 0) + body.ljust((len(body) + 7) // 8 * 8, b'\0')
def raw_sequence(events, size=None):
    body = u32(0) + u32(0) + b''.join(events)
    return atom(len(body) if size is None else size, 1) + body
def raw_block(frames, port): return u16(frames) + u16(len(port)) + port


raw_playing = raw_event(raw_object([raw_prop(6, 13, f64(1.0)), raw_prop(11, 14, f32(120.0)),
                                    raw_prop(10, 14, f32(4.0)), raw_prop(9, 15, u32(4)),
                                    raw_prop(7, 16, struct.pack('<q', 0)), raw_prop(8, 14, f32(0.0)),
                                    raw_prop(12, 16, struct.pack('<q', 0))]))
raw_empty = raw_sequence([])
write('raw_events', 'playing', u8(1) + raw_block(256, raw_sequence([raw_playing])) + raw_block(256, raw_empty))
write('raw_events', 'object-past-the-sequence', u8(1)
      + raw_block(128, raw_sequence([raw_playing, raw_event(raw_object([raw_prop(6, 13, f64(1.0))], size=0x100000))])))
write('raw_events', 'value-past-the-object', u8(1)
      + raw_block(128, raw_sequence([raw_event(raw_object([raw_prop(7, 16, struct.pack('<q', 3))], size=24))])))
write('raw_events', 'header-cut', u8(1) + raw_block(64, raw_sequence([raw_playing, struct.pack('<q', 0)])))
write('raw_events', 'larger-than-the-buffer', u8(1) + raw_block(64, raw_sequence([raw_playing], size=1 << 20)))
write('raw_events', 'absurd-size', u8(0) + raw_block(64, raw_sequence([raw_playing], size=0xFFFFFF00)))
write('raw_events', 'wrong-types', u8(0) + raw_block(512, raw_sequence([raw_event(raw_object(
    [raw_prop(7, 17, b'bar\0'), raw_prop(6, 18, u32(1)), raw_prop(11, 13, f64(float('nan')))]))])))

# ---- options: keys 0 nominal 1 max 2 min 3 sampleRate 4 sequenceSize;
# types 0 Int 1 Float 2 Double 3 Long 4 Bool

def option(key, vtype, value8, null=False):
    return u8(key) + u8(vtype) + value8.ljust(8, b'\0') + u8(255 if null else 0)


def options(entries):
    return u8(len(entries)) + b''.join(entries)


def blocks(frames):
    return u8(len(frames)) + b''.join(u16(n) for n in frames)


plain = options([option(0, 0, u32(256)), option(1, 0, u32(4096))])
write('options', 'plain', u8(1) + u8(0) + plain + blocks([256, 256]) + u8(0))
write('options', 'rate-changes', u8(1) + u8(0) + plain + blocks([256]) + u8(4)
      + options([option(3, 1, f32(44100.0))]) + blocks([512])
      + options([option(3, 1, f32(float('nan'))), option(3, 1, f32(0.0))]) + blocks([128])
      + options([option(3, 1, f32(1e12)), option(0, 0, u32(64))]) + blocks([64, 4096])
      + options([option(3, 2, f64(96000.0)), option(1, 0, u32(0))]) + blocks([1]))
write('options', 'wrong-types', u8(0) + u8(0) + options([option(0, 1, f32(256.0)), option(1, 2, f64(1024)),
      option(0, 0, u32(0), null=True)]) + blocks([100]) + u8(1)
      + options([option(0, 1, f32(1.0)), option(1, 3, u32(7)), option(3, 0, u32(48000))]) + blocks([256]))
write('options', 'rate-raw-nan', u8(6) + f64(float('nan')) + u8(0) + plain + blocks([256]) + u8(0))
write('options', 'rate-tiny', u8(6) + f64(1e-3) + u8(0) + plain + blocks([4096, 4096]) + u8(0))
write('options', 'rate-highest', u8(5) + u8(0) + plain + blocks([1024]) + u8(1)
      + options([option(3, 1, f32(8000.0))]) + blocks([1024]))
write('options', 'no-map', u8(1) + u8(14) + plain)

# ---- parameters: port order dry, echo, fdbck_mode, feedback,
# tapehead_mode, varispeed, varispeed_enable; hostile kinds 0 NaN 2 +inf
# 3 -inf 4 FLT_MAX 6 denormal 7 -0.0 8 small integer 9 raw 10 u8/255

def hostile(kind, extra=b''):
    return u8(kind) + extra


def pblock(frames, changes, signal=1):
    mask = 0
    values = b''
    for port, value in sorted(changes.items()):
        mask |= 1 << port
        values += value
    return u16(frames) + u8(mask) + values + u8(signal)


write('parameters', 'automation', u8(0) + pblock(1024, {4: hostile(8, u8(9)), 2: hostile(8, u8(2))})
      + pblock(4096, {6: hostile(10, u8(255)), 5: hostile(10, u8(20))}) + pblock(1, {3: hostile(10, u8(240))})
      + pblock(0, {1: hostile(10, u8(30))}) + pblock(777, {4: hostile(8, u8(15))}))
write('parameters', 'infinite-levels', u8(0) + pblock(512, {0: hostile(2), 1: hostile(3), 3: hostile(4)}, 2)
      + pblock(512, {0: hostile(10, u8(255)), 1: hostile(10, u8(128)), 3: hostile(10, u8(128))}, 2))
write('parameters', 'nan-everywhere', u8(1) + pblock(256, {p: hostile(0) for p in range(7)})
      + pblock(256, {p: hostile(8, u8(1)) for p in range(7)}))
write('parameters', 'denormals', u8(2) + pblock(4096, {p: hostile(6) for p in range(7)}, 3)
      + pblock(4096, {p: hostile(7) for p in range(7)}, 0))
write('parameters', 'varispeed-extremes', u8(0) + pblock(256, {6: hostile(8, u8(1)), 5: hostile(4)})
      + pblock(2048, {5: hostile(5)}) + pblock(2048, {5: hostile(10, u8(0))}))

# ---- patch messages: receiver index 0 dry 1 echo 2 feedback 3 fdbck_mode
# 4 tapehead_mode 5 varispeed 6 varispeed_enable 7-12 head1-6 13-18 h1-6
# 19-24 f1-6 25-27 hp1-3 28-30 lp1-3 31 mf 32 mq 33 mg 34 wnf 35 chrs
# 36 speed factor 37 threshold 38 ratio 39 start-up; atom kinds 0 Float
# 1 Bang 2 Symbol 3 Hash

def post(receiver, atoms, delay=None):
    head = u8(0) if delay is None else u8(3) + f64(delay)
    return head + u8(receiver) + u8(len(atoms)) + b''.join(atoms)


def flt(kind, extra=b''): return u8(0) + hostile(kind, extra)
def sym(pick): return u8(2) + u8(pick)
def run(frames): return u8(2) + u16(frames)


write('patch_messages', 'every-receiver', u8(2) + u8(0)
      + b''.join(post(r, [flt(10, u8(100))]) + (run(64) if r % 8 == 7 else b'') for r in range(40)) + run(1024))
write('patch_messages', 'selectors', u8(0) + u8(1) + post(3, [sym(0), flt(8, u8(2))]) + post(4, [sym(0), flt(8, u8(11))])
      + post(34, [sym(0), flt(8, u8(1))]) + post(13, [sym(1)]) + post(5, [flt(10, u8(255)), flt(8, u8(0))])
      + run(512) + post(39, [u8(1)]) + run(1024))
write('patch_messages', 'delays', u8(1) + u8(2) + post(0, [flt(10, u8(0))], delay=5.0)
      + post(1, [flt(10, u8(255))], delay=float('nan')) + post(2, [flt(10, u8(128))], delay=1e300)
      + post(5, [flt(10, u8(10))], delay=-3.0) + run(700) + run(700))
write('patch_messages', 'unstable-filters', u8(2) + u8(0) + post(31, [flt(9, f32(-1000.0))]) + post(32, [flt(9, f32(-5.0))])
      + post(33, [flt(8, u8(3))]) + run(1024) + run(1024))
