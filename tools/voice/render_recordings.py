#!/usr/bin/env python3
"""Renders the recorded voices and instruments of tests/data/voice.

Run by hand; its output is committed. Each clip is one note of one
instrument of the Fluid (R3) General MIDI SoundFont (Debian package
fluid-soundfont-gm, MIT licence: recordings of real voices and
instruments), played by fluidsynth with reverb and chorus off, mixed to
mono, 16-bit, 44100 Hz, 0.6 s. The note the clip was played at is its
truth; clips.txt lists them.

    apt-get install fluid-soundfont-gm fluidsynth sox
    tools/voice/render_recordings.py tests/data/voice
"""
import os
import struct
import subprocess
import sys
import tempfile

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"

# (General MIDI program, 0-based; name; notes in its range: the two voices
# at six, the instruments at two)
CLIPS = [
    (52, "choir-aahs", (43, 48, 55, 60, 67, 74)),
    (53, "voice-oohs", (45, 52, 60, 67, 72, 79)),
    (68, "oboe", (60, 79)),
    (40, "violin", (57, 81)),
    (42, "cello", (38, 55)),
    (43, "contrabass", (36, 43)),
    (56, "trumpet", (58, 74)),
    (57, "trombone", (41, 53)),
    (73, "flute", (65, 86)),
    (71, "clarinet", (52, 70)),
    (70, "bassoon", (36, 50)),
    (78, "whistle", (76, 88)),
]

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)

def midi_file(program, note):
    """One note of 0.7 s at 120 bpm (480 ticks a beat: 0.7 s = 672 ticks)."""
    track = (vlq(0) + bytes([0xC0, program]) + vlq(0) + bytes([0x90, note, 100]) +
             vlq(672) + bytes([0x80, note, 0]) + vlq(0) + b"\xff\x2f\x00")
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)

def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/voice"
    os.makedirs(out, exist_ok=True)
    lines = ["# file note family: one note of the Fluid (R3) GM SoundFont (MIT licence), "
             "rendered by tools/voice/render_recordings.py"]
    with tempfile.TemporaryDirectory() as tmp:
        for program, name, notes in CLIPS:
            for note in notes:
                mid = os.path.join(tmp, "note.mid")
                raw = os.path.join(tmp, "note.wav")
                with open(mid, "wb") as f:
                    f.write(midi_file(program, note))
                subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", "44100",
                                "-F", raw, SOUNDFONT, mid], check=True)
                file = f"{name}-{note}.wav"
                subprocess.run(["sox", raw, "-b", "16", "-c", "1", "-r", "44100", os.path.join(out, file),
                                "trim", "0", "0.6", "norm", "-3"], check=True)
                lines.append(f"{file} {note} recorded")
    with open(os.path.join(out, "clips.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")

if __name__ == "__main__":
    main()
