#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into <target>/corpus/seed-*:
small valid files and near-valid ones (cut short, wrong counts, odd
headers), in each target's input layout. Standard library only.

Run from anywhere: python3 tests/fuzz/make_seeds.py
(The seeds are committed with the inputs the fuzzers added; the script is
the record of how the seeds were made and writes them again.)
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
MIDI_FIXTURES = os.path.join(REPO, 'tests', 'data', 'midi')


def write(target, name, data):
    folder = os.path.join(HERE, target, 'corpus')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
        f.write(bytes(data))


# Standard MIDI Files ---------------------------------------------------------

def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def header(fmt, tracks, division, length=6):
    return b'MThd' + struct.pack('>IHHH', length, fmt, tracks, division)


def chunk(events, tag=b'MTrk', declared=None):
    size = len(events) if declared is None else declared
    return tag + struct.pack('>I', size) + events


def ev(delta, *data):
    return varlen(delta) + bytes(data)


def meta(delta, kind, payload):
    return varlen(delta) + bytes([0xFF, kind]) + varlen(len(payload)) + payload


EOT = ev(0, 0xFF, 0x2F, 0x00)


def tempo(delta, us):
    return ev(delta, 0xFF, 0x51, 0x03, (us >> 16) & 0xFF, (us >> 8) & 0xFF, us & 0xFF)


def melody(channel=0, notes=(60, 62, 64, 65, 67), step=96, velocity=100, running=False):
    out = b''
    first = True
    for n in notes:
        if running and not first:
            out += ev(0, n, velocity) + ev(step, n, 0)
        else:
            out += ev(0, 0x90 | channel, n, velocity) + ev(step, 0x80 | channel, n, 64)
        first = False
    return out


def smf_seeds():
    """(name, bytes) of the files the two MIDI targets start from."""
    seeds = []
    master_volume = ev(0, 0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x64, 0xF7)
    vendor_volume = ev(0, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x04, 0x64, 0x1C, 0xF7)
    vendor_part_level = ev(0, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x15, 0x01, 0x19, 0xF7)
    system_on = ev(0, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7)
    seq = ev(0, 0xF0, 0x08, 0x43, 0x79, 0x06, 0x7F, 0x01, 0x02, 0xF7)
    track0 = (meta(0, 0x03, b'Seed melody') + tempo(0, 400000) +
              ev(0, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08) + ev(0, 0xFF, 0x59, 0x02, 0x00, 0x00) +
              master_volume + ev(0, 0xC0, 0x05) + ev(0, 0xB0, 0x07, 0x64) + ev(0, 0xE0, 0x00, 0x40) +
              melody() + EOT)
    seeds.append(('f0-melody.mid', header(0, 1, 96) + chunk(track0)))
    seeds.append(('f0-running-status.mid', header(0, 1, 480) + chunk(melody(running=True, step=480) + EOT)))
    chords = (ev(0, 0x90, 60, 90) + ev(0, 0x90, 64, 90) + ev(0, 0x90, 67, 90) + ev(240, 0x80, 60, 0) +
              ev(0, 0x80, 64, 0) + ev(0, 0x80, 67, 0) + ev(0, 0x91, 72, 80) + ev(120, 0x90, 74, 80) +
              ev(60, 0x81, 72, 0) + ev(60, 0x90, 74, 0) + EOT)
    seeds.append(('f0-chords.mid', header(0, 1, 240) + chunk(chords)))
    seeds.append(('f0-tempo-changes.mid', header(0, 1, 96) + chunk(
        tempo(0, 1) + melody(notes=(70, 71)) + tempo(10, 0xFFFFFF) + melody(notes=(72,)) + tempo(0, 0) + EOT)))
    seeds.append(('f0-long-deltas.mid', header(0, 1, 1) + chunk(
        ev(0x0FFFFFFF, 0x90, 60, 1) + ev(0x0FFFFFFF, 0x80, 60, 0) + ev(0, 0x90, 61, 1) +
        b'\xFF\xFF\xFF\xFF\x7F\x80\x3D\x00' + EOT)))
    seeds.append(('f0-sysex.mid', header(0, 1, 96) + chunk(
        system_on + vendor_volume + vendor_part_level + seq + master_volume + master_volume +
        ev(0, 0xF7, 0x02, 0x01, 0x02) + melody(channel=9) + EOT)))
    seeds.append(('f0-texts.mid', header(0, 1, 96) + chunk(
        meta(0, 0x01, b'text') + meta(0, 0x02, b'(c)') + meta(0, 0x03, b'name') + meta(0, 0x04, b'piano') +
        meta(0, 0x05, b'la') + meta(0, 0x06, b'A') + meta(0, 0x07, b'cue') + meta(0, 0x09, b'port') +
        meta(0, 0x7F, b'\x43\x7B\x01') + meta(0, 0x21, b'\x00') + ev(0, 0xFF, 0x00, 0x02, 0x00, 0x01) +
        ev(0, 0xFF, 0x20, 0x01, 0x00) + ev(0, 0xFF, 0x54, 0x05, 0x60, 0, 0, 0, 0) + melody() + EOT)))
    seeds.append(('f0-overlap.mid', header(0, 1, 96) + chunk(
        ev(0, 0x90, 60, 100) + ev(10, 0x90, 60, 100) + ev(10, 0x80, 60, 0) + ev(10, 0x80, 60, 0) +
        ev(0, 0x90, 0x85, 100) + ev(5, 0x80, 0x85, 0) + ev(0, 0xA0, 60, 10) + ev(0, 0xD0, 10) +
        ev(0, 0xC0, 0x90) + EOT)))
    seeds.append(('f0-eot-in-middle.mid', header(0, 1, 96) + chunk(
        melody(channel=1, notes=(60,)) + EOT + ev(50, 0x92, 62, 90) + ev(50, 0x82, 62, 0) + EOT)))
    seeds.append(('f0-macbinary.mid', bytes(128) + header(0, 1, 96) + chunk(melody() + EOT)))
    seeds.append(('f0-xfkm.mid', header(0, 1, 96) + chunk(melody() + EOT, tag=b'XFKM')))
    seeds.append(('f0-cut-short.mid', (header(0, 1, 96) + chunk(melody() + EOT))[:40]))
    seeds.append(('f0-declared-long.mid', header(0, 1, 96) + chunk(melody() + EOT, declared=4000)))
    seeds.append(('f0-sysex-unended.mid', header(0, 1, 96) + chunk(ev(0, 0x90, 60, 1) + ev(0, 0xF0, 1, 2, 3))))
    seeds.append(('f0-two-tracks.mid', header(0, 2, 96) + chunk(melody() + EOT) + chunk(melody(1) + EOT)))
    seeds.append(('f0-division-0.mid', header(0, 1, 0) + chunk(melody() + EOT)))
    seeds.append(('f0-smpte.mid', header(0, 1, 0xE728) + chunk(melody() + EOT)))
    conductor = meta(0, 0x03, b'Conductor') + tempo(0, 600000) + master_volume + EOT
    seeds.append(('f1-two-parts.mid', header(1, 3, 120) + chunk(conductor) + chunk(
        meta(0, 0x03, b'Lead') + melody(0, (72, 74, 76, 77)) + EOT) + chunk(
        meta(0, 0x03, b'Bass') + melody(1, (48, 50), step=240) + EOT)))
    seeds.append(('f1-one-track.mid', header(1, 1, 96) + chunk(melody(running=True) + EOT)))
    seeds.append(('f1-no-tracks.mid', header(1, 0, 96)))
    seeds.append(('f1-missing-tracks.mid', header(1, 4, 96) + chunk(melody() + EOT)))
    seeds.append(('f1-too-many-tracks.mid', header(1, 70, 96) + chunk(melody() + EOT) * 3))
    seeds.append(('f1-division-0.mid', header(1, 1, 0) + chunk(melody() + EOT)))
    seeds.append(('f1-long-name.mid', header(1, 2, 96) + chunk(meta(0, 0x03, b'n' * 100) + melody() + EOT) +
                  chunk(meta(0, 0x03, b'm' * 100) + melody(2) + EOT)))
    seeds.append(('f1-macbinary.mid', bytes(range(128)) + header(1, 1, 96) + chunk(melody() + EOT)))
    seeds.append(('f1-bad-chunk.mid', header(1, 2, 96) + chunk(melody() + EOT, tag=b'MTrx') + chunk(EOT)))
    seeds.append(('f1-forty-bad-chunks.mid', header(1, 40, 96) + b'JUNK' + struct.pack('>I', 4) + b'abcd'))
    long_text = meta(0, 0x02, b'c' * 300)
    seeds.append(('f1-long-text.mid', header(1, 2, 96) + chunk(long_text + melody() + EOT) + chunk(melody(1) + EOT)))
    seeds.append(('f2.mid', header(2, 1, 96) + chunk(melody() + EOT)))
    seeds.append(('header-only.mid', b'MThd'))
    seeds.append(('not-midi.mid', b'not a midi file at all'))
    seeds.append(('zeros.mid', bytes(12)))
    seeds.append(('empty.mid', b''))
    for name in sorted(os.listdir(MIDI_FIXTURES)):
        if name.endswith('.mid'):
            with open(os.path.join(MIDI_FIXTURES, name), 'rb') as f:
                seeds.append(('fixture-' + name, f.read()))
    return seeds


def midi_seeds():
    for name, data in smf_seeds():
        # midi_import: channel 1, no running status; a few with others.
        # (A file without a header must not be imported: that input is a
        # regression of midi_import, not a seed.)
        if name != 'zeros.mid':
            write('midi_import', name, b'\x00' + data)
        write('midi_data', name, b'\x00' + data)
    write('midi_import', 'ch2-running-91.mid', b'\x91' + header(0, 1, 96) + chunk(
        ev(0, 61, 100) + ev(96, 61, 0) + EOT))
    write('midi_import', 'ch10-running-c9.mid', b'\xC9' + header(0, 1, 96) + chunk(ev(0, 5) + melody(9) + EOT))
    write('midi_import', 'ch16-running-ff.mid', b'\xFF' + header(1, 1, 96) + chunk(ev(0, 0x2F, 0x00) + EOT))
    write('midi_data', 'running-b0.mid', b'\xB0' + header(0, 1, 96) + chunk(ev(0, 7, 100) + melody() + EOT))
    write('midi_data', 'running-f0.mid', b'\xF0' + header(1, 1, 96) + chunk(ev(0, 1, 2, 0xF7) + EOT))


# Performance files -----------------------------------------------------------

def entry(x, y, dt, volume_y, reserved=0):
    return struct.pack('<ddiid', x, y, dt, reserved, volume_y)


def qnl(count, entries):
    return struct.pack('<i', count) + b''.join(entries)


def qnl_seeds():
    nan = float('nan')
    inf = float('inf')
    rest = entry(66.0, 100.0, 1, 10.0)
    notes = [entry(66.0 + 266.0 * (1 - math.sqrt((440 * 2 ** (k / 12) - 220) / 1540)), 100.0, 250, -1.0)
             for k in range(-5, 19, 3)]
    closing = entry(66.0, 100.0, 1000, 10.0)
    write('qnl_replay', 'import-like.qnl', qnl(2 + len(notes), [rest] + notes + [closing]))
    recording = [entry(150.0 + 3 * k, 60.0 + k, 1 + (k % 7), 10.0 + 9 * (k % 11) if k % 4 == 0 else -1.0)
                 for k in range(30)]
    write('qnl_replay', 'recording.qnl', qnl(len(recording), recording))
    write('qnl_replay', 'empty.qnl', qnl(0, []))
    write('qnl_replay', 'one.qnl', qnl(1, [entry(200.0, 100.0, 0, -1.0)]))
    write('qnl_replay', 'count-above-entries.qnl', qnl(100, notes))
    write('qnl_replay', 'count-below-entries.qnl', qnl(2, notes))
    write('qnl_replay', 'count-65536.qnl', qnl(65536, notes[:2]))
    write('qnl_replay', 'count-65537.qnl', qnl(65537, notes[:2]))
    write('qnl_replay', 'count-negative.qnl', qnl(-1, notes[:2]))
    write('qnl_replay', 'half-entry.qnl', qnl(3, notes[:2])[:4 + 32 + 17])
    write('qnl_replay', 'reserved-set.qnl', qnl(1, [entry(120.0, 90.0, 5, 50.0, reserved=0x12345678)]))
    write('qnl_replay', 'in-body.qnl', qnl(3, [entry(66.0, 100.0, 10, 100.0), entry(30.0, 20.0, 10, 0.0),
                                              entry(100.0, 180.0, 10, 5.0)]))
    write('qnl_replay', 'far-hands.qnl', qnl(4, [entry(1e6, -1e6, 3, 1e6), entry(-1e150, 1e150, 3, -0.5),
                                                 entry(1e300, 0.0, 3, 1e300), entry(5e-324, -0.0, -5, -1e-300)]))
    write('qnl_replay', 'dt-extremes.qnl', qnl(3, [entry(150.0, 100.0, 2 ** 31 - 1, -1.0),
                                                   entry(150.0, 100.0, -2 ** 31, -1.0),
                                                   entry(150.0, 100.0, 0, -1.0)]))
    write('qnl_replay', 'nan-x.qnl', qnl(2, [rest, entry(nan, 100.0, 10, -1.0)]))
    write('qnl_replay', 'inf-volume.qnl', qnl(2, [rest, entry(150.0, 100.0, 10, inf)]))
    write('qnl_replay', 'nan-beyond-count.qnl', qnl(1, [rest, entry(nan, nan, 10, nan)]))
    write('qnl_replay', 'three-bytes.qnl', b'\x01\x00\x00')
    write('qnl_replay', 'zero-bytes.qnl', b'')
    write('qnl_replay', 'count-only.qnl', qnl(5, []))


# Sampler scripts -------------------------------------------------------------

def wave(channels=1, rate=44100, bits=16, block_align=None, data=b'', fmt_size=16, declared=None, form=b'WAVE',
         junk=False, fmt_tag=1):
    if block_align is None:
        block_align = channels * bits // 8
    fmt = struct.pack('<HHIIHH', fmt_tag, channels, rate, rate * block_align, block_align, bits)
    fmt = (fmt + bytes(8))[:fmt_size]
    body = form
    if junk:
        body += b'LIST' + struct.pack('<I', 3) + b'abc\x00'
    body += b'fmt ' + struct.pack('<I', fmt_size) + fmt + (b'\x00' if fmt_size & 1 else b'')
    body += b'data' + struct.pack('<I', len(data) if declared is None else declared) + data
    return b'RIFF' + struct.pack('<I', len(body)) + body


def extensible_wave(channels, bits, subformat, data, rate=44100):
    block_align = channels * bits // 8
    fmt = struct.pack('<HHIIHHHHI', 0xFFFE, channels, rate, rate * block_align, block_align, bits, 22, bits,
                      3 if channels == 2 else 4)
    fmt += struct.pack('<H', subformat) + bytes([0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data
    return b'RIFF' + struct.pack('<I', len(body)) + body


def pcm24(values):
    return b''.join(struct.pack('<i', v)[:3] for v in values)


def float32(values):
    return b''.join(struct.pack('<f', v) for v in values)


def pcm16(values):
    return b''.join(struct.pack('<h', v) for v in values)


def sine16(frames, amplitude=20000, period=40):
    return pcm16(int(amplitude * math.sin(2 * math.pi * k / period)) for k in range(frames))


def script(flags, listing, waves, ops):
    out = bytes([flags]) + struct.pack('<H', len(listing)) + listing + bytes([len(waves)])
    for w in waves:
        out += struct.pack('<H', len(w)) + w
    return out + b''.join(ops)


def op_events(*events):
    out = b'\x00' + struct.pack('<H', len(events))
    for status, d1, d2, delta, kind in events:
        out += bytes([status, d1, d2, kind]) + struct.pack('<i', delta)
    return out


def midi(status, d1, d2, delta=0, kind=0):
    return (status, d1, d2, delta, kind)


def op_process(frames):
    return b'\x01' + struct.pack('<H', frames)


def op_parameter(index, value):
    return b'\x02' + struct.pack('<bf', index, value)


def op_parameter_bits(index, bits):
    return b'\x02' + struct.pack('<bI', index, bits)


def op_program(value):
    return b'\x03' + struct.pack('<i', value)


def op_text(selector, index=0):
    return b'\x04' + bytes([selector]) + struct.pack('<i', index)


def op_program_name(name):
    return b'\x05' + (name + bytes(25))[:25]


def op_rate(rate):
    return b'\x06' + struct.pack('<f', rate)


def op_can_do(text):
    return b'\x07' + bytes([len(text)]) + text


def op_other(opcode, index=0, value=0, opt=0.0):
    return b'\x08' + bytes([opcode]) + struct.pack('<iif', index, value, opt)


def sampler_seeds():
    listing = b'w0.wav,Sine Low,60\nw1.wav,Byte Wave,72\r\nw2.wav,Stereo,48\nw3.wav,Short,69\n'
    waves = [wave(data=sine16(400)),
             wave(bits=8, data=bytes((128 + int(100 * math.sin(k / 5))) & 0xFF for k in range(300)), rate=22050),
             wave(channels=2, data=sine16(600), rate=48000, junk=True),
             wave(data=sine16(50), declared=100000)]
    texts = [op_text(k, i) for k in range(8) for i in (0, 1, 2, 3, -1, 200)]
    play = [op_events(midi(0x90, 60, 100), midi(0x90, 64, 90, 10), midi(0x80, 60, 0, 300)), op_process(512),
            op_events(midi(0x80, 64, 0, 5)), op_process(1024), op_process(4096)]
    write('sampler', 'play.bin', script(1, listing, waves, play + texts))
    write('sampler', 'programs.bin', script(1, listing, waves, [
        op_program(k) for k in (0, 1, 2, 3, 4, 127, 128, -1)] + [op_text(0), op_text(1, 3)] +
        [op_program_name(b'A very long program name that does not fit'), op_program_name(b'short\x00xx')] + play))
    write('sampler', 'parameters.bin', script(0, listing, waves, [
        op_parameter(0, 0.5), op_parameter(0, 1.0), op_parameter(1, 0.25), op_parameter(1, 0.0),
        op_text(3, 1), op_parameter(2, 1.0), op_parameter(2, 0.3), op_text(3, 2), op_parameter(3, 0.5),
        op_parameter(-1, 0.5), op_parameter_bits(0, 0x7FC00000), op_parameter_bits(1, 0x7F800000),
        op_parameter_bits(2, 0xFF800000), op_parameter(1, -3.0), op_parameter(1, 7.0), op_text(3, 0),
        op_text(3, 1)] + play))
    write('sampler', 'rpn-bend.bin', script(1, listing, waves, [
        op_events(midi(0xB0, 101, 0), midi(0xB0, 100, 0), midi(0xB0, 6, 24), midi(0xB0, 38, 0),
                  midi(0xE0, 0x7F, 0x7F), midi(0x90, 69, 127, 20)), op_process(800),
        op_events(midi(0xE0, 0, 0), midi(0xB0, 7, 127), midi(0xB0, 11, 64), midi(0xB0, 123, 0)),
        op_process(2000), op_text(3, 2)]))
    write('sampler', 'rates.bin', script(1, listing, waves, [
        op_rate(48000.0), op_events(midi(0x90, 100, 127)), op_process(300), op_rate(8000.0), op_process(300),
        op_rate(192000.0), op_events(midi(0x80, 100, 0)), op_process(4000), op_rate(0.0), op_rate(-1.0),
        op_rate(1e-30), op_events(midi(0x90, 40, 10)), op_process(100)]))
    many = op_events(*[midi(0x90 + (k % 3), (k * 7) % 128, 1 + k % 127, k * 3 % 700) for k in range(40)])
    write('sampler', 'many-events.bin', script(1, listing, waves, [many, op_process(1000), many, op_process(0)]))
    write('sampler', 'dispatch.bin', script(1, listing, waves, [
        op_other(k, 0, 1, 44100.0) for k in range(0, 82)] + [op_other(0x80 | k) for k in range(0, 82)] + [
        op_can_do(b'receiveVstEvents'), op_can_do(b'receiveVstMidiEvent'), op_can_do(b'x')]))
    odd = [wave(bits=16, block_align=0, data=sine16(10)), wave(fmt_size=14, data=sine16(10)),
           wave(form=b'WAVX', data=sine16(10)), wave(channels=0, bits=24, data=bytes(30), fmt_size=18)]
    write('sampler', 'odd-waves.bin', script(1, b'w0.wav,A,60\nw1.wav,B,61\nw2.wav,C,62\nw3.wav,D,63\n'
                                                b'missing.wav,E,64\n,,,\nw0.wav,F\n', odd, play + texts[:8]))
    write('sampler', 'odd-list.bin', script(1, b'w0.wav,Zero Root,-2147483648\nw0.wav,,,,Big,99999999999\n'
                                               b'w0.wav,  spaced  ,  -12x\nw0.wav,' + b'n' * 300 + b',60',
                                            waves[:1], play + [op_text(0), op_text(1, 1), op_text(3, 0)]))
    sine = [math.sin(2 * math.pi * k / 40) for k in range(300)]
    deep = [wave(bits=24, data=pcm24(int(8000000 * v) for v in sine)),
            wave(fmt_tag=3, bits=32, channels=2, data=float32(1.3 * v for v in sine)),
            extensible_wave(2, 24, 1, pcm24(int(-8388608 * v) for v in sine)),
            extensible_wave(1, 32, 3, float32([float('nan'), float('inf'), -1.0, 0.5] * 20))]
    write('sampler', 'deep-formats.bin', script(1, b'w0.wav,Pcm24,60\nw1.wav,Float,61\nw2.wav,Ext24,62\n'
                                                   b'w3.wav,ExtFloat,63\n', deep, play + texts[:8]))
    refused = [wave(fmt_tag=2, data=sine16(20)), wave(channels=3, bits=16, data=sine16(30)),
               wave(rate=0, data=sine16(20)), wave(data=sine16(10), declared=0xFFFFFFFF)]
    write('sampler', 'refused-formats.bin', script(1, b'w0.wav,A,60\nw1.wav,B,61\nw2.wav,C,62\nw3.wav,D,63\n',
                                                   refused, play))
    write('sampler', 'long-line.bin', script(1, b'w0.wav,A,60\n' + b'x' * 4200 + b'\nw0.wav,B,61\n', waves[:1],
                                             play + [op_text(0), op_text(1, 1)]))
    big_list = b''.join(b'w%d.wav,Sample %d,%d\n' % (k % 4, k, 40 + k) for k in range(24))
    write('sampler', 'twenty-four-samples.bin', script(1, big_list, waves, [
        op_parameter(0, k / 23) for k in range(24)] + [op_text(3, 0), op_program(30), op_text(0)] + play))
    write('sampler', 'empty.bin', script(0, b'', [], [op_process(64), op_text(3, 0), op_parameter(0, 1.0)]))


# Folders of names for the stale-file clean-up ------------------------------

def stale_seeds():
    # PID 1 always runs; 4194304 is beyond the largest PID Linux gives.
    write('stale_files', 'program-names.txt', b'!.tavimbo-1-0.qnl.tmp\n.tavimbo-1-7.wav.tmp\n'
                                              b'.tavimbo-4194304-3.qnl.tmp\n!.tavimbo-4194304-0.wav.tmp\n')
    write('stale_files', 'near-names.txt', b'!.tavimbo-01-0.qnl.tmp\n!.tavimbo-4194304-00.qnl.tmp\n'
                                           b'!.tavimbo--5-3.qnl.tmp\n!.tavimbo-2147483648-0.wav.tmp\n'
                                           b'!tavimbo-9-0.qnl.tmp\n!.tavimbo-9-0.mid.tmp\n'
                                           b'!.tavimbo-9-0.qnl.tmp.bak\n!.tavimbo-9.qnl.tmp\n!.take.wav.Ab12Cd\n'
                                           b'!.tavimbo-0-1.qnl.tmp\n!.tavimbo-1234567890123-1.qnl.tmp\n')
    write('stale_files', 'odd-bytes.txt', b'!.tavimbo-4194304-1.qnl.tmp\x00\n!a/b\n.\n..\n!\xff\xfe.tmp\n')


def main():
    midi_seeds()
    qnl_seeds()
    sampler_seeds()
    stale_seeds()


if __name__ == '__main__':
    main()
