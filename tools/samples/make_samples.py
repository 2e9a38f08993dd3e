#!/usr/bin/env python3
"""Synthesises the sampler's sample set: data/SampleData/*.wav and samples.txt.

Run by hand from anywhere:  python3 tools/samples/make_samples.py
Plain Python 3 (no extra modules). The output is deterministic, so running it
again reproduces the committed files.

Every sound is 16-bit mono 44100 Hz, about two and a half seconds long (the
sampler does not loop, so a held note lasts as long as its sample), and the
list names each with the MIDI note it was made at. Order matters: the first
line is the pigeon's coo and the sixth the cat's meow.
"""

import math
import os
import random
import struct
import wave

RATE = 44100
TWO_PI = 2.0 * math.pi


def note_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def smoothstep(a, b, x):
    if x <= a:
        return 0.0
    if x >= b:
        return 1.0
    t = (x - a) / (b - a)
    return t * t * (3.0 - 2.0 * t)


def curve(points, t):
    """Piecewise cosine-smoothed curve through (time, value) points."""
    if t <= points[0][0]:
        return points[0][1]
    for (t0, v0), (t1, v1) in zip(points, points[1:]):
        if t <= t1:
            u = (t - t0) / (t1 - t0)
            u = 0.5 - 0.5 * math.cos(math.pi * u)
            return v0 + (v1 - v0) * u
    return points[-1][1]


class SlowNoise:
    """Smooth random wobble (for jitter and drift), values about -1..1."""

    def __init__(self, rng, rate_hz):
        self.rng = rng
        self.step = rate_hz / RATE
        self.phase = 1.0
        self.a = rng.uniform(-1, 1)
        self.b = rng.uniform(-1, 1)

    def next(self):
        self.phase += self.step
        if self.phase >= 1.0:
            self.phase -= 1.0
            self.a, self.b = self.b, self.rng.uniform(-1, 1)
        u = 0.5 - 0.5 * math.cos(math.pi * self.phase)
        return self.a + (self.b - self.a) * u


def poly_blep(t, dt):
    if t < dt:
        t /= dt
        return t + t - t * t - 1.0
    if t > 1.0 - dt:
        t = (t - 1.0) / dt
        return t * t + t + t + 1.0
    return 0.0


class SawEnsemble:
    """Band-limited sawtooths around one pitch, summed."""

    def __init__(self, rng, f0, count):
        self.f0 = f0
        self.phases = [rng.uniform(0, 1) for _ in range(count)]

    def run(self, semitones):
        """One sample; semitones gives each voice's offset from f0."""
        s = 0.0
        for k, semis in enumerate(semitones):
            dt = self.f0 * 2.0 ** (semis / 12.0) / RATE
            p = self.phases[k] + dt
            p -= math.floor(p)
            self.phases[k] = p
            s += 2.0 * p - 1.0 - poly_blep(p, dt)
        return s


class Resonator:
    """Two-pole resonator with unity gain at 0 Hz; frequency and bandwidth
    may change every sample."""

    def __init__(self):
        self.y1 = 0.0
        self.y2 = 0.0

    def run(self, x, freq, bw):
        r = math.exp(-math.pi * bw / RATE)
        b = 2.0 * r * math.cos(TWO_PI * freq / RATE)
        c = -r * r
        a = 1.0 - b - c
        y = a * x + b * self.y1 + c * self.y2
        self.y2 = self.y1
        self.y1 = y
        return y


class OnePole:
    def __init__(self, cutoff):
        self.k = 1.0 - math.exp(-TWO_PI * cutoff / RATE)
        self.y = 0.0

    def run(self, x):
        self.y += self.k * (x - self.y)
        return self.y


def normalise(samples, peak=0.89):
    top = max(abs(s) for s in samples) or 1.0
    return [s * peak / top for s in samples]


def fade_edges(samples, fade_in=0.004, fade_out=0.03):
    n = len(samples)
    a = int(fade_in * RATE)
    b = int(fade_out * RATE)
    for i in range(a):
        samples[i] *= i / a
    for i in range(b):
        samples[n - 1 - i] *= i / b
    return samples


def pigeon_coo(rng, note, seconds=2.5):
    """A soft, low "hoo-OO-oo": three breathy, nearly pure hoots with a
    slight bend in each, pulsing like a purr, in a closed-beak resonance."""
    f_ref = note_hz(note)
    # (start, end, pitch points in semitones over 0..1, loudness)
    syllables = [
        (0.03, 0.40, [(0.0, -2.2), (0.6, -0.3), (1.0, -0.8)], 0.45),
        (0.50, 1.55, [(0.0, 0.2), (0.35, 1.6), (0.7, 0.9), (1.0, -1.2)], 1.0),
        (1.65, 2.42, [(0.0, -0.4), (0.4, -1.0), (1.0, -3.4)], 0.6),
    ]
    n = int(seconds * RATE)
    out = []
    phase = 0.0
    drift = SlowNoise(rng, 6.0)
    purr_rate = SlowNoise(rng, 2.0)
    purr_phase = 0.0
    body = Resonator()   # the inflated throat: a broad low resonance
    breath = Resonator()
    air = OnePole(1800.0)
    for i in range(n):
        t = i / RATE
        amp = 0.0
        semis = -1.0
        for start, end, pitch, loud in syllables:
            if start - 0.02 <= t <= end + 0.02:
                u = min(max((t - start) / (end - start), 0.0), 1.0)
                attack = smoothstep(start, start + 0.09, t)
                release = 1.0 - smoothstep(end - 0.16, end + 0.02, t)
                # the voice swells toward the middle of each hoot
                swell = 0.75 + 0.25 * math.sin(math.pi * u)
                amp = loud * attack * release * swell
                semis = curve(pitch, u)
        semis += 0.08 * drift.next()
        f0 = f_ref * 2.0 ** (semis / 12.0)
        phase += f0 / RATE
        if phase >= 1.0:
            phase -= 1.0
        # nearly sinusoidal: a strong fundamental, a little of the 2nd and 3rd
        voiced = (math.sin(TWO_PI * phase) + 0.22 * math.sin(2 * TWO_PI * phase + 0.4)
                  + 0.06 * math.sin(3 * TWO_PI * phase + 1.1))
        # the purring pulse of a coo, about 26 Hz, deepest in the main hoot
        purr_phase += (26.0 + 3.0 * purr_rate.next()) / RATE
        purr = 1.0 - 0.42 * (0.5 + 0.5 * math.cos(TWO_PI * purr_phase))
        noise = breath.run(rng.gauss(0.0, 1.0), f0 * 1.05, 260.0)
        s = amp * purr * (voiced + 0.55 * noise)
        s = body.run(s, 720.0, 900.0)
        out.append(air.run(s))
    return fade_edges(normalise(out))


class BandPass:
    """Band-pass biquad with 0 dB gain at its centre; frequency and
    bandwidth may change every sample."""

    def __init__(self):
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def run(self, x, freq, bw):
        w0 = TWO_PI * freq / RATE
        alpha = math.sin(w0) * bw / (2.0 * freq)
        a0 = 1.0 + alpha
        y = (alpha * (x - self.x2) + 2.0 * math.cos(w0) * self.y1 - (1.0 - alpha) * self.y2) / a0
        self.x2, self.x1 = self.x1, x
        self.y2, self.y1 = self.y1, y
        return y


def cat_meow(rng, note, seconds=2.4):
    """"mi-a-ow": a voiced, formant-filtered glide, pitch rising into the
    open "a" and falling through "ow", the vowel moving from i to a to u."""
    f_ref = note_hz(note)
    # semitones from the note over the voiced part (0..1): up into "a", down through "ow"
    pitch = [(0.00, -5.0), (0.10, -3.0), (0.36, 0.6), (0.56, 0.0), (0.86, -5.0), (1.0, -8.0)]
    # formant frequencies (Hz) of a small vocal tract: m/i, a, ow
    vowels = [
        (0.00, (450.0, 3000.0, 4400.0)),
        (0.14, (520.0, 2850.0, 4300.0)),
        (0.36, (1200.0, 1900.0, 4000.0)),
        (0.60, (1100.0, 1700.0, 3900.0)),
        (0.86, (650.0, 1100.0, 3600.0)),
        (1.00, (550.0, 900.0, 3500.0)),
    ]
    bandwidths = (160.0, 220.0, 350.0)
    gains = (1.0, 0.7, 0.3)
    length = 2.05  # seconds of voice; the rest is silence after the fade
    n = int(seconds * RATE)
    out = []
    phase = 0.0
    jitter = SlowNoise(rng, 30.0)
    drift = SlowNoise(rng, 5.0)
    vibrato_phase = 0.0
    formants = [BandPass() for _ in range(3)]
    tilt = OnePole(3000.0)
    nasal = BandPass()
    for i in range(n):
        t = i / RATE
        u = min(t / length, 1.0)
        vibrato_phase += 5.5 / RATE
        vibrato = 0.2 * smoothstep(0.25, 0.5, u) * math.sin(TWO_PI * vibrato_phase)
        semis = curve(pitch, u) + vibrato + 0.05 * jitter.next() + 0.12 * drift.next()
        f0 = f_ref * 2.0 ** (semis / 12.0)
        dt = f0 / RATE
        phase += dt
        if phase >= 1.0:
            phase -= 1.0
        saw = 2.0 * phase - 1.0 - poly_blep(phase, dt)
        source = tilt.run(saw) + 0.04 * rng.gauss(0.0, 1.0)
        # loudness: a soft nasal onset, full on "a", fading through "ow"
        amp = (smoothstep(0.0, 0.10, u) * (0.5 + 0.5 * smoothstep(0.08, 0.34, u))
               * (1.0 - smoothstep(0.68, 1.0, u)))
        if t > length:
            amp = 0.0
        s = source * amp
        fs = list(vowels[-1][1])
        for (t0, f_a), (t1, f_b) in zip(vowels, vowels[1:]):
            if u <= t1:
                w = (u - t0) / (t1 - t0)
                w = 0.5 - 0.5 * math.cos(math.pi * w)
                fs = [a + (b - a) * w for a, b in zip(f_a, f_b)]
                break
        voiced = sum(g * r.run(s, f, bw) for r, f, bw, g in zip(formants, fs, bandwidths, gains))
        # the opening "m": a nasal murmur that gives way to the vowel
        murmur = 1.0 - smoothstep(0.03, 0.13, u)
        nose = nasal.run(s, 320.0, 150.0)
        out.append(voiced * (1.0 - 0.7 * murmur) + nose * 1.2 * murmur)
    return fade_edges(normalise(out))


def soft_flute(rng, note, seconds=2.5):
    """Breathy, round and steady, with a slow vibrato."""
    f0 = note_hz(note)
    n = int(seconds * RATE)
    out = []
    phase = 0.0
    vib = 0.0
    chiff = Resonator()
    air = Resonator()
    for i in range(n):
        t = i / RATE
        vib += 5.0 / RATE
        depth = 0.12 * smoothstep(0.3, 0.9, t)
        f = f0 * 2.0 ** (depth * math.sin(TWO_PI * vib) / 12.0)
        phase += f / RATE
        phase -= math.floor(phase)
        tone = math.sin(TWO_PI * phase) + 0.18 * math.sin(2 * TWO_PI * phase) + 0.05 * math.sin(3 * TWO_PI * phase)
        amp = smoothstep(0.0, 0.12, t) * (1.0 - smoothstep(seconds - 0.5, seconds - 0.02, t))
        onset = 1.0 - smoothstep(0.0, 0.09, t)
        noise = air.run(rng.gauss(0.0, 1.0), f * 2.0, 900.0) * 0.12
        burst = chiff.run(rng.gauss(0.0, 1.0), f * 3.0, 500.0) * onset * 0.8
        out.append(amp * (tone + noise) + burst)
    return fade_edges(normalise(out))


def glass_bell(rng, note, seconds=2.5):
    """Struck glass: a few inharmonic partials, the higher ones dying faster."""
    f0 = note_hz(note)
    partials = [(1.0, 1.0, 1.1), (2.76, 0.45, 2.2), (5.40, 0.22, 3.5), (8.93, 0.10, 5.0), (0.5, 0.08, 0.8)]
    n = int(seconds * RATE)
    phases = [rng.uniform(0, 1) for _ in partials]
    out = []
    for i in range(n):
        t = i / RATE
        s = 0.0
        for k, (ratio, level, decay) in enumerate(partials):
            beat = 1.0 + 0.0007 * k
            s += level * math.exp(-decay * t) * math.sin(TWO_PI * (f0 * ratio * beat * t + phases[k]))
        out.append(s * smoothstep(0.0, 0.003, t))
    return fade_edges(normalise(out), fade_in=0.0005)


def choir_aah(rng, note, seconds=2.5):
    """Three slightly detuned voices singing "aah" through the same vowel."""
    f0 = note_hz(note)
    n = int(seconds * RATE)
    detunes = [-0.09, 0.0, 0.11]
    voices = SawEnsemble(rng, f0, len(detunes))
    drifts = [SlowNoise(rng, 4.0) for _ in detunes]
    formants = [Resonator() for _ in range(4)]
    vowel = ((760.0, 90.0), (1150.0, 110.0), (2500.0, 170.0), (3300.0, 250.0))
    tilt = OnePole(900.0)
    vib = 0.0
    out = []
    for i in range(n):
        t = i / RATE
        vib += 5.2 / RATE
        depth = 0.10 * smoothstep(0.4, 1.0, t)
        s = voices.run([d + 0.06 * drifts[k].next() + depth * math.sin(TWO_PI * vib + k)
                        for k, d in enumerate(detunes)])
        s = tilt.run(s) + 0.02 * rng.gauss(0.0, 1.0)
        y = 0.0
        for r, (f, bw) in zip(formants, vowel):
            y += r.run(s, f, bw) * (1.0 if f < 2000 else 0.5)
        amp = smoothstep(0.0, 0.25, t) * (1.0 - smoothstep(seconds - 0.6, seconds - 0.02, t))
        out.append(y * amp)
    return fade_edges(normalise(out))


def warm_strings(rng, note, seconds=2.5):
    """A small bowed ensemble: detuned sawtooths, softened and swelling."""
    f0 = note_hz(note)
    n = int(seconds * RATE)
    detunes = [-0.12, -0.04, 0.05, 0.13]
    voices = SawEnsemble(rng, f0, len(detunes))
    lp1 = OnePole(2600.0)
    lp2 = OnePole(3200.0)
    body = Resonator()
    vib = 0.0
    out = []
    for i in range(n):
        t = i / RATE
        vib += 5.8 / RATE
        depth = 0.08 * smoothstep(0.3, 0.8, t)
        s = voices.run([d + depth * math.sin(TWO_PI * vib + 1.7 * k) for k, d in enumerate(detunes)])
        s = lp2.run(lp1.run(s))
        s += 0.6 * body.run(s, 500.0, 300.0)
        amp = smoothstep(0.0, 0.18, t) * (1.0 - smoothstep(seconds - 0.5, seconds - 0.02, t))
        out.append(s * amp)
    return fade_edges(normalise(out))


# file, name in the list, MIDI note it is made at, generator
SET = [
    ("pigeon_coo.wav", "Pigeon Coo", 67, pigeon_coo),
    ("soft_flute.wav", "Soft Flute", 72, soft_flute),
    ("glass_bell.wav", "Glass Bell", 76, glass_bell),
    ("choir_aah.wav", "Choir Aah", 64, choir_aah),
    ("warm_strings.wav", "Warm Strings", 69, warm_strings),
    ("cat_meow.wav", "Cat Meow", 74, cat_meow),
]


def write_wave(path, samples):
    frames = b"".join(struct.pack("<h", max(-32768, min(32767, int(round(s * 32767))))) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.join(root, "data", "SampleData")
    os.makedirs(folder, exist_ok=True)
    lines = []
    for index, (file_name, name, note, make) in enumerate(SET):
        assert len(name) <= 24 and name.isascii()
        rng = random.Random(1000 + index)
        write_wave(os.path.join(folder, file_name), make(rng, note))
        lines.append("%s,%s,%d\n" % (file_name, name, note))
        print("wrote", file_name)
    with open(os.path.join(folder, "samples.txt"), "w", newline="\n") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
