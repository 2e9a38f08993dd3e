#!/usr/bin/python3
"""Writes the Standard MIDI Files of this folder with mido, then reads each
file back with mido and writes what mido finds into <name>.notes: one line
per note, "channel onset note duration" in ticks, sorted.

Notes are paired per track, each note off closing the earliest open note of
its channel and number; a note on with velocity 0 is a note off; notes of
zero length and note ons without a note off are left out.

Run from anywhere: /usr/bin/python3 tests/data/midi/make_fixtures.py
(Debian's python3-mido; the files are committed, the script is the record of
how they were made.)
"""
import os
import random
from collections import defaultdict, deque

import mido

HERE = os.path.dirname(os.path.abspath(__file__))


def absolute(track):
    """Messages of a track with absolute ticks."""
    now = 0
    for msg in track:
        now += msg.time
        yield now, msg


def relative(timed):
    """Sorted (tick, order, msg) back into a track with delta times."""
    track = mido.MidiTrack()
    last = 0
    for tick, _, msg in sorted(timed, key=lambda item: (item[0], item[1])):
        track.append(msg.copy(time=tick - last))
        last = tick
    return track


def melody(rng, channel, start, count, low, high, step, chords=False, overlap=False):
    """Timed note messages of a random line on one channel."""
    timed = []
    order = 0
    tick = start
    for _ in range(count):
        length = rng.choice([step // 2, step, step, 2 * step, 3 * step])
        notes = [rng.randint(low, high)]
        if chords and rng.random() < 0.3:
            notes += [notes[0] + 4, notes[0] + 7]
        for n in notes:
            if n > 127:
                continue
            timed.append((tick, order, mido.Message('note_on', channel=channel, note=n, velocity=rng.randint(1, 127))))
            order += 1
            off_velocity = rng.choice([0, 64])
            if off_velocity == 0:
                off = mido.Message('note_on', channel=channel, note=n, velocity=0)
            else:
                off = mido.Message('note_off', channel=channel, note=n, velocity=off_velocity)
            timed.append((tick + length, order, off))
            order += 1
        if overlap and rng.random() < 0.2:
            # The same pitch again before the first one ends.
            n = notes[0]
            timed.append((tick + length // 2, order, mido.Message('note_on', channel=channel, note=n, velocity=50)))
            timed.append((tick + length + step, order + 1, mido.Message('note_off', channel=channel, note=n)))
            order += 2
        if rng.random() < 0.2:
            timed.append((tick, order, mido.Message('control_change', channel=channel, control=7, value=rng.randint(0, 127))))
            order += 1
        if rng.random() < 0.1:
            timed.append((tick, order, mido.Message('pitchwheel', channel=channel, pitch=rng.randint(-8192, 8191))))
            order += 1
        tick += length + rng.choice([0, 0, step // 4, step])
    return timed


def format1_melody():
    rng = random.Random(7)
    mid = mido.MidiFile(type=1, ticks_per_beat=480)
    conductor = mido.MidiTrack([
        mido.MetaMessage('track_name', name='Conductor'),
        mido.MetaMessage('time_signature', numerator=3, denominator=4),
        mido.MetaMessage('set_tempo', tempo=500000),
        mido.MetaMessage('set_tempo', tempo=400000, time=4800),
        mido.MetaMessage('marker', text='B', time=960),
    ])
    mid.tracks.append(conductor)
    for channel, program, low, high, chords in [(0, 0, 60, 84, True), (1, 33, 36, 55, False), (9, 0, 35, 51, False)]:
        timed = [(0, -3, mido.MetaMessage('track_name', name='Part %d' % (channel + 1))),
                 (0, -2, mido.Message('program_change', channel=channel, program=program)),
                 (0, -1, mido.Message('sysex', data=[0x41, 0x10, 0x42, 0x12, 0x40, 0x10 + channel, 0x15, 0, 0]))]
        timed += melody(rng, channel, 0, 60, low, high, 240, chords=chords, overlap=True)
        mid.tracks.append(relative(timed))
    return mid


def format0_mixed():
    rng = random.Random(11)
    mid = mido.MidiFile(type=0, ticks_per_beat=96)
    timed = [(0, -2, mido.MetaMessage('set_tempo', tempo=600000)),
             (0, -1, mido.Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01]))]
    for channel in (0, 2, 5):
        timed += [(t, o + 1000 * channel, m) for t, o, m in melody(rng, channel, 0, 40, 48, 90, 48, chords=True, overlap=True)]
    timed.append((960, 10 ** 6, mido.MetaMessage('text', text='x' * 300)))
    mid.tracks.append(relative(timed))
    return mid


def format1_long_deltas():
    rng = random.Random(3)
    mid = mido.MidiFile(type=1, ticks_per_beat=960)
    timed = [(0, -2, mido.MetaMessage('key_signature', key='Eb')),
             (0, -1, mido.MetaMessage('sequencer_specific', data=[0x43, 0x7B, 0x00] + [1] * 300))]
    tick = 0
    for i in range(30):
        tick += rng.choice([1, 127, 128, 16383, 16384, 100000, 2097152])
        n = rng.randint(40, 100)
        timed.append((tick, 2 * i, mido.Message('note_on', channel=3, note=n, velocity=100)))
        timed.append((tick + rng.choice([1, 200, 20000]), 2 * i + 1, mido.Message('note_off', channel=3, note=n)))
        timed.append((tick, 2 * i + 1, mido.MetaMessage('lyrics', text='la%d' % i)))
    mid.tracks.append(relative(timed))
    return mid


def notes_of(path):
    """What mido reads from the file: the notes of every channel."""
    found = []
    for track in mido.MidiFile(path).tracks:
        open_notes = defaultdict(deque)
        for tick, msg in absolute(track):
            if msg.type == 'note_on' and msg.velocity > 0:
                open_notes[(msg.channel, msg.note)].append(tick)
            elif msg.type in ('note_off', 'note_on'):
                waiting = open_notes[(msg.channel, msg.note)]
                if waiting:
                    onset = waiting.popleft()
                    if tick > onset:
                        found.append((msg.channel, onset, msg.note, tick - onset))
    return sorted(found)


def main():
    for name, make in [('format1_melody', format1_melody), ('format0_mixed', format0_mixed),
                       ('format1_long_deltas', format1_long_deltas)]:
        path = os.path.join(HERE, name + '.mid')
        make().save(path)
        with open(os.path.join(HERE, name + '.notes'), 'w') as out:
            for channel, onset, note, duration in notes_of(path):
                out.write('%d %d %d %d\n' % (channel, onset, note, duration))


if __name__ == '__main__':
    main()
