#!/usr/bin/python3
"""Trains a keyword classifier for the keyword engine and writes it as a
templates file of version 2 (by default build/kws_training/templates_ja.bin;
the engine runs it in place of the template matcher when it loads one).

The classifier looks at the last WINDOW frames of log-mel energies (the front
end of native/kws_engine/src/mfcc.cpp, mirrored below) and gives a posterior
for every keyword id (0-22 the commands, 23 the wake word) and for "nothing";
a class is the keyword whose end lies in the newest LABEL_FRAMES frames.

Training data is made here and only from training voices (espeak-ng voice
variants that the held-out evaluation does not use): every reading of the
phrase table, fillers, words of our own that sound close to the keywords and
ordinary sentences, each shifted in pitch with sox; then, while training,
every window is put together anew: words before and after the keyword,
generated lesson music (drums, bass, chords, a sung line, a melody) at -6 to
20 dB, room or pink noise, reverberation, a telephone band, tape-speed
changes and levels. A second, shorter part goes on at a lower rate with
kws_tool's lesson music and room noise (seeds 200 to 239; the evaluation
uses its own) added to the beds.

Needs python3-torch, python3-numpy, espeak-ng, sox and a build (kws_tool);
the file goes with the model file given (--model, its settings hash). Runs
on the CPU (3 threads and 5 processes making windows) in half an hour to
an hour on a loaded machine; seeds are fixed, so a run gives the same data.
--resume starts the second part from the first part's saved network.

    scripts/train_kws.py [--work DIR] [--steps N] [--tuning-steps N] [--out FILE]
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 16000
SHIFT = 160
FRAME = 400
FFT = 512
BANDS = 40
LOW_HZ, HIGH_HZ = 80.0, 7600.0
PRE_EMPHASIS = 0.97
WINDOW = 192          # frames the classifier sees (1.92 s)
LABEL_FRAMES = 28     # a keyword counts while its end lies this close to the window's end
CLASSES = 25          # ids 0..23 and "nothing" (24)
NOTHING = 24
WAKE = 23

# The held-out evaluation's voice variants: never used here.
HELD_OUT_VARIANTS = {"m2", "f3", "m5", "f1", "m7", "f5"}
TRAINING_VARIANTS = ["m1", "m3", "m4", "m6", "m8", "f2", "f4", "adam", "Alex", "Andy", "Annie", "aunty",
                     "belinda", "benjamin", "boris", "caleb", "david", "ed", "edward", "iven", "john",
                     "linda", "max", "Mike", "norbert", "quincy", "rob", "robert", "steph", "travis",
                     "victor", "klatt", "klatt2", "klatt3", "grandma", "grandpa", "Alicia", "Andrea",
                     "anika", "shelby", "sandro", "michel", "paul", "pablo", "Lee", "Gene"]
assert not HELD_OUT_VARIANTS & set(TRAINING_VARIANTS)

# Words that sound somewhat like the wake word or a command but are none,
# taught as "nothing". Kept apart from the words the evaluation and the tests
# use for the same purpose.
CLOSE_WORDS = ["たべもの", "たびびと", "とびら", "ブロッコリー", "タオル", "サブロー", "たまねぎ", "タクシー",
               "トロフィー", "ぶらんこ", "タンバリン", "テレビ", "とうふ", "たいこ", "たこやき", "ドロップ",
               "ストロー", "トラック", "ぶどう", "タブチ", "かぶと", "たぶさ", "ブローチ", "とぶろ", "はやし",
               "はやおき", "おそうじ", "ことり", "ここあ", "つぎめ", "まえがみ", "クリップ", "さいふ",
               "ろくじ", "かめ", "もういくつ", "すすき", "とめい", "おそなえ", "ストレッチ", "スタンプ",
               "じゅうにがつ", "びょうき", "もどき", "くりいろ", "ぜんざい", "きどうせんし"]
SENTENCES = ["いまから ウォーミングアップを はじめます", "みんな こっちを むいて ください",
             "つまさきを のばして きれいに たちましょう", "つぎの ひとは じゅんびを してね",
             "きょうの れんしゅうは ここで おしまいです", "ゆびさきまで ちからを いれて",
             "そのまま じっと まっていてね", "おとを よく きいて うごこう", "かがみを みながら やってみよう",
             "すいとうは ロッカーに しまってね", "もういちど みぎあしから いくよ",
             "おやつの じかんは まだ ですか", "くつひもが ほどけちゃった", "せなかを まっすぐに しよう"]


def log(*args):
    print(time.strftime("%H:%M:%S"), *args, flush=True)


# --- speech -----------------------------------------------------------------

def read_phrases():
    rows = []
    with open(os.path.join(ROOT, "assets/kws/phrases_ja.tsv"), encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.rstrip("\n").split("\t")
            rows.append((int(cells[0]), cells[2]))
    seen, out = set(), []
    for r in rows:
        if r not in seen:
            seen.add(r)
            out.append(r)
    return out


def speak(text, variant, speed, pitch):
    cmd = ("espeak-ng -v ja+%s -s %d -p %d --stdout -- %s | sox -R -q -t wav - -t raw -r 16000 -e signed-integer "
           "-b 16 -c 1 -L -" % (variant, speed, pitch, shell_quote(text)))
    raw = subprocess.run(["nice", "-n", "10", "sh", "-c", cmd], check=True, capture_output=True).stdout
    return trimmed(np.frombuffer(raw, dtype="<i2").astype(np.float32))


def sox_pitch(audio, cents):
    padded = np.concatenate([np.zeros(1600, np.float32), audio, np.zeros(6400, np.float32)])
    raw = subprocess.run(["nice", "-n", "10", "sox", "-R", "-q", "-t", "raw", "-r", "16000", "-e", "signed-integer",
                          "-b", "16", "-c", "1", "-L", "-", "-t", "raw", "-r", "16000", "-e", "signed-integer",
                          "-b", "16", "-c", "1", "-L", "-", "pitch", str(cents)],
                         input=np.clip(padded, -32768, 32767).astype("<i2").tobytes(), check=True,
                         capture_output=True).stdout
    return trimmed(np.frombuffer(raw, dtype="<i2").astype(np.float32))


def shell_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def trimmed(audio):
    n = len(audio) // 160
    if n == 0:
        return audio
    p = (audio[:n * 160].reshape(n, 160) ** 2).mean(axis=1)
    limit = p.max() * 1e-3
    loud = np.nonzero(p >= limit)[0]
    first, last = loud[0], loud[-1] + 1
    return audio[max(0, first - 3) * 160:min(len(audio), (last + 3) * 160)].copy()


def make_speech(work):
    """Every text in many training voices, with pitch-shifted copies: a dict
    kind -> list of (class, audio)."""
    path = os.path.join(work, "speech.npz")
    if os.path.exists(path):
        data = np.load(path, allow_pickle=True)
        return data["clips"].item()
    rng = np.random.default_rng(1234)
    phrases = read_phrases()
    jobs = []  # (kind, class, text, variant, speed, pitch)
    for variant in TRAINING_VARIANTS:
        for cls, text in phrases:
            if cls >= 0:
                for _ in range(2 if cls == WAKE else 1):
                    jobs.append(("key", cls, text, variant, int(rng.integers(110, 241)), int(rng.integers(25, 90))))
    for k, variant in enumerate(TRAINING_VARIANTS):
        for j, (cls, text) in enumerate(phrases):
            if cls < 0 and (j + k) % 3 == 0:
                jobs.append(("filler", NOTHING, text, variant, int(rng.integers(110, 241)), int(rng.integers(25, 90))))
        for j, text in enumerate(CLOSE_WORDS):
            if (j + k) % 3 == 0:
                jobs.append(("close", NOTHING, text, variant, int(rng.integers(110, 241)), int(rng.integers(25, 90))))
        for j, text in enumerate(SENTENCES):
            if (j + k) % 4 == 0:
                jobs.append(("talk", NOTHING, text, variant, int(rng.integers(120, 221)), int(rng.integers(25, 90))))
    log("speaking %d clips" % len(jobs))
    with ThreadPoolExecutor(3) as pool:
        audio = list(pool.map(lambda j: speak(j[2], j[3], j[4], j[5]), jobs))
    # A child's range: the voice and its formants shifted up.
    shifts = []
    for i, j in enumerate(jobs):
        if j[0] in ("key", "close", "filler"):
            for cents in rng.choice([150, 250, 350, 450, 550, 650], size=2 if j[0] == "key" else 1, replace=False):
                shifts.append((i, int(cents)))
    log("shifting %d clips" % len(shifts))
    with ThreadPoolExecutor(3) as pool:
        shifted = list(pool.map(lambda s: sox_pitch(audio[s[0]], s[1]), shifts))
    clips = {"key": [], "filler": [], "close": [], "talk": []}
    for j, a in zip(jobs, audio):
        clips[j[0]].append((j[1], a))
    for (i, _), a in zip(shifts, shifted):
        clips[jobs[i][0]].append((jobs[i][1], a))
    np.savez(path, clips=np.array(clips, dtype=object))
    return clips


# --- music and noise ----------------------------------------------------------

def envelope(n, attack, decay_s):
    t = np.arange(n) / RATE
    return np.minimum(1.0, t / max(attack, 1e-4)) * np.exp(-t / decay_s)


def harmonic_tone(f0, seconds, rng, shape, decay=None, vibrato=0.0):
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    f = f0 * (1 + vibrato * np.sin(2 * math.pi * rng.uniform(4.5, 6.5) * t))
    phase = 2 * math.pi * np.cumsum(f) / RATE
    out = np.zeros(n)
    for h in range(1, 40):
        if h * f0 > 6500:
            break
        if shape == "saw":
            a = 1.0 / h
        elif shape == "square":
            a = 1.0 / h if h % 2 else 0.0
        elif shape == "triangle":
            a = 1.0 / (h * h) if h % 2 else 0.0
        else:
            a = 1.0 if h == 1 else 0.0
        if a == 0.0:
            continue
        hd = 1.0 if decay is None else np.exp(-t * h / decay)
        out += a * hd * np.sin(h * phase + rng.uniform(0, 6.28))
    return out


VOWELS = [(750, 1200, 2600), (300, 2300, 3000), (350, 1300, 2400), (500, 1900, 2600), (500, 850, 2600)]


def sung_note(f0, seconds, rng):
    """A sung vowel: harmonics shaped by three formants, with vibrato."""
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    f = f0 * (1 + 0.012 * np.sin(2 * math.pi * rng.uniform(4.5, 6.5) * t))
    phase = 2 * math.pi * np.cumsum(f) / RATE
    formants = VOWELS[rng.integers(len(VOWELS))]
    out = np.zeros(n)
    for h in range(1, 40):
        hz = h * f0
        if hz > 7000:
            break
        gain = sum(1.0 / (1.0 + ((hz - fm) / (60 + 0.08 * fm)) ** 2) * w
                   for fm, w in zip(formants, (1.0, 0.6, 0.3)))
        out += gain / math.sqrt(h) * np.sin(h * phase)
    return out * np.minimum(1.0, t / 0.04) * np.minimum(1.0, (seconds - t) / 0.08)


def lesson_music(seconds, rng):
    n = int(seconds * RATE)
    out = np.zeros(n + RATE * 3)
    bpm = rng.uniform(80, 165)
    half = int(60.0 / bpm / 2 * RATE)
    key = 110.0 * 2 ** (rng.integers(0, 12) / 12)
    scale = [0, 2, 4, 5, 7, 9, 11, 12, 14, 16]
    use = {k: rng.random() < p for k, p in (("drums", 0.9), ("bass", 0.8), ("chords", 0.8), ("sung", 0.75),
                                            ("melody", 0.6))}
    levels = {k: rng.uniform(0.3, 1.0) for k in use}
    chord_shape = rng.choice(["saw", "square", "triangle", "sine"])
    lead_shape = rng.choice(["saw", "square", "triangle", "sine"])
    kick_n, snare_n, hat_n = int(0.18 * RATE), int(0.14 * RATE), int(0.05 * RATE)
    tk = np.arange(kick_n) / RATE
    kick = np.sin(2 * math.pi * np.cumsum(45 + 80 * np.exp(-tk / 0.03)) / RATE) * np.exp(-tk / 0.06)
    noise = rng.standard_normal(snare_n)
    snare = (noise + 0.5 * np.sin(2 * math.pi * 190 * np.arange(snare_n) / RATE)) * envelope(snare_n, 0.001, 0.04)
    hat = np.diff(rng.standard_normal(hat_n + 1)) * envelope(hat_n, 0.0005, 0.012) * 0.5
    root = 0
    sung_octave = rng.choice([1, 2, 4])
    for step, at in enumerate(range(0, n, half)):
        if use["drums"]:
            if step % 2 == 0:
                out[at:at + kick_n] += levels["drums"] * (kick if (step // 2) % 2 == 0 else 0) * 0.9
                if (step // 2) % 2 == 1:
                    out[at:at + snare_n] += levels["drums"] * snare * 0.5
            out[at:at + hat_n] += levels["drums"] * hat * 0.6
        if step % 8 == 0:
            root = int(rng.integers(0, 6))
            if use["chords"]:
                for s in (0, 2, 4):
                    f = key * 2 ** (scale[root + s] / 12)
                    tone = harmonic_tone(f, 8 * half / RATE, rng, chord_shape) * envelope(8 * half, 0.02, 1.5)
                    out[at:at + len(tone)] += levels["chords"] * 0.12 * tone
        if use["bass"] and step % 2 == 0:
            f = key / 2 * 2 ** (scale[root + (4 if step % 4 == 2 else 0)] / 12)
            tone = harmonic_tone(f, 0.45, rng, "saw", decay=0.35)
            out[at:at + len(tone)] += levels["bass"] * 0.3 * tone
        if use["sung"] and step % 2 == 0 and rng.random() < 0.8:
            f = key * sung_octave * 2 ** (scale[root + 2 * int(rng.integers(0, 3))] / 12)
            note = sung_note(min(f, 900.0), rng.choice([1, 2]) * 2 * half / RATE, rng)
            out[at:at + len(note)] += levels["sung"] * 0.25 * note
        if use["melody"] and rng.random() < 0.6:
            f = key * 2 * 2 ** (scale[int(rng.integers(0, len(scale)))] / 12)
            tone = harmonic_tone(f, 0.4, rng, lead_shape, decay=0.25)
            out[at:at + len(tone)] += levels["melody"] * 0.15 * tone
    out = out[:n]
    return (out / (np.sqrt((out ** 2).mean()) + 1e-9)).astype(np.float32)


def pink(n, rng):
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spectrum))
    spectrum[1:] /= np.sqrt(f[1:])
    spectrum[0] = 0
    x = np.fft.irfft(spectrum, n)
    return (x / (x.std() + 1e-9)).astype(np.float32)


def room_noise(seconds, rng):
    n = int(seconds * RATE)
    rumble = np.cumsum(rng.standard_normal(n))
    rumble -= np.convolve(rumble, np.ones(400) / 400, mode="same")
    out = rumble / (rumble.std() + 1e-9) + 0.3 * pink(n, rng)
    at = int(rng.uniform(0.2, 1.0) * RATE)
    while at < n - 1600:
        k = np.arange(1600)
        out[at:at + 1600] += rng.uniform(1.0, 4.0) * np.exp(-k / 300.0) * np.sin(k * rng.uniform(0.02, 0.08))
        at += int(rng.uniform(0.3, 2.0) * RATE)
    return (out / out.std()).astype(np.float32)


def make_beds(work):
    path = os.path.join(work, "beds.npz")
    if os.path.exists(path):
        d = np.load(path)
        return list(d["music"]), list(d["room"])
    rng = np.random.default_rng(4321)
    log("making music")
    music = [lesson_music(12.0, rng) for _ in range(48)]
    room = [room_noise(12.0, rng) for _ in range(8)]
    np.savez(path, music=np.array(music), room=np.array(room))
    return music, room


def tool_beds(work, tool):
    """The lesson music and room noise of kws_tool (the generator the
    evaluation uses) from seeds 200 to 239, which the evaluation does not use."""
    folder = os.path.join(work, "beds")
    subprocess.run(["nice", "-n", "10", tool, "beds", "--out", folder, "--seed", "200", "--count", "40"], check=True,
                   capture_output=True)

    def wav(name):
        data = open(os.path.join(folder, name), "rb").read()
        x = np.frombuffer(data[44:], dtype="<i2").astype(np.float32)
        return x / (np.sqrt((x ** 2).mean()) + 1e-9)

    return [wav("music_%d.wav" % s) for s in range(200, 240)], [wav("room_%d.wav" % s) for s in range(200, 240)]


# --- the front end (as native/kws_engine/src/mfcc.cpp computes it) ------------

def mel_filters():
    def to_mel(hz):
        return 1127.0 * np.log(1.0 + hz / 700.0)

    def to_hz(mel):
        return 700.0 * (np.exp(mel / 1127.0) - 1.0)

    edges = to_hz(to_mel(LOW_HZ) + (to_mel(HIGH_HZ) - to_mel(LOW_HZ)) * np.arange(BANDS + 2) / (BANDS + 1))
    hz = np.arange(FFT // 2 + 1) * RATE / FFT
    m = np.zeros((FFT // 2 + 1, BANDS), np.float32)
    for b in range(BANDS):
        lo, mid, hi = edges[b], edges[b + 1], edges[b + 2]
        up = (hz > lo) & (hz <= mid)
        down = (hz > mid) & (hz < hi)
        m[up, b] = (hz[up] - lo) / (mid - lo)
        m[down, b] = (hi - hz[down]) / (hi - mid)
    return m


MEL = mel_filters()
HAMMING = (0.54 - 0.46 * np.cos(2 * np.pi * np.arange(FRAME) / (FRAME - 1))).astype(np.float32)


def log_mel(audio):
    """audio: float samples (int16 scale); frames x BANDS of log(1 + mel power)."""
    n = 1 + (len(audio) - FRAME) // SHIFT
    idx = np.arange(FRAME)[None, :] + SHIFT * np.arange(n)[:, None]
    x = audio[idx]
    x = x - x.mean(axis=1, keepdims=True)
    prev = np.concatenate([x[:, :1], x[:, :-1]], axis=1)
    y = (x - PRE_EMPHASIS * prev) * HAMMING
    power = np.abs(np.fft.rfft(y, FFT, axis=1)) ** 2
    return np.log(power @ MEL + 1.0).astype(np.float32)


def normalise(features):
    """Per band, the window's mean taken away (a microphone's colour and a
    steady background's), as the engine does."""
    return features - features.mean(axis=0, keepdims=True)


# --- windows --------------------------------------------------------------------

WINDOW_SAMPLES = (WINDOW - 1) * SHIFT + FRAME


def active_power(a):
    n = len(a) // 160
    if n == 0:
        return 1.0
    p = (a[:n * 160].reshape(n, 160) ** 2).mean(axis=1)
    p = p[p >= p.max() * 1e-3]
    return float(p.mean()) if len(p) else 1.0


class Maker:
    def __init__(self, clips, music, room, rng):
        self.rng = rng
        self.music, self.room = music, room
        self.keys = {}
        for cls, a in clips["key"]:
            self.keys.setdefault(cls, []).append(a)
        self.fillers = [a for _, a in clips["filler"]]
        self.close = [a for _, a in clips["close"]]
        self.talk = [a for _, a in clips["talk"]]
        self.any_key = [a for _, a in clips["key"]]
        self.any_key_cls = list(clips["key"])

    def voiced(self, a):
        r = self.rng
        if r.random() < 0.4:  # tape speed: pitch, formants and tempo together
            f = r.uniform(0.9, 1.12)
            a = np.interp(np.arange(0, len(a) - 1, f), np.arange(len(a)), a).astype(np.float32)
        if r.random() < 0.3:  # slower or faster speech without a pitch change (crude overlap-add)
            a = stretch(a, r.uniform(0.8, 1.25), r)
        return a * r.uniform(0.5, 1.5)

    def pick_context(self):
        """Words said before or after a keyword: (class, audio)."""
        r = self.rng.random()
        if r < 0.35:
            return WAKE, self.keys[WAKE][self.rng.integers(len(self.keys[WAKE]))]
        if r < 0.6:
            return self.any_key_cls[self.rng.integers(len(self.any_key_cls))]
        if r < 0.85:
            return NOTHING, self.fillers[self.rng.integers(len(self.fillers))]
        return NOTHING, self.talk[self.rng.integers(len(self.talk))]

    def sample(self):
        r = self.rng
        n = WINDOW_SAMPLES
        speech = np.zeros(n + 2 * RATE, np.float32)  # 1 s either side for cut clips and reverberation
        off = RATE
        events = []  # (class, start, end) in window samples

        def place(a, end, cls):
            start = end - len(a)
            lo, hi = max(start + off, 0), min(end + off, len(speech))
            if hi > lo:
                speech[lo:hi] += a[lo - (start + off):hi - (start + off)]
            events.append((cls, start, end))

        kind = r.random()
        target = None
        if kind < 0.2:
            cls = WAKE
        elif kind < 0.6:
            cls = int(r.integers(0, WAKE))
        else:
            cls = NOTHING
        end_of_window = n
        if cls != NOTHING:
            target = self.voiced(self.keys[cls][r.integers(len(self.keys[cls]))])
            d = int(r.integers(0, LABEL_FRAMES + 1))
            end = n - d * SHIFT - int(r.integers(0, SHIFT))
            place(target, end, cls)
            if r.random() < 0.5:  # the words after it, in one breath or after a short pause
                c, nxt = self.pick_context()
                nxt = self.voiced(nxt)
                start = end + int(r.uniform(0, 0.25) * RATE)
                if start < n and start + len(nxt) > n + 0.06 * RATE:
                    place(nxt, start + len(nxt), c)
        else:
            sub = r.random()
            if sub < 0.3:
                target = self.voiced(self.fillers[r.integers(len(self.fillers))])
            elif sub < 0.55:
                target = self.voiced(self.close[r.integers(len(self.close))])
            elif sub < 0.85:  # a keyword cut off before its end
                k = self.voiced(self.any_key[r.integers(len(self.any_key))])
                cut = int(r.uniform(0.3, 1.0) * (len(k) - 0.07 * RATE))
                target = k[:max(cut, 160)]
            elif sub < 0.95:
                t = self.voiced(self.talk[r.integers(len(self.talk))])
                cut = int(r.uniform(0.3, 1.0) * len(t))
                target = t[:cut]
            if target is not None:
                end = n - int(r.integers(0, 60)) * SHIFT
                place(target, end, NOTHING)
        if target is not None and r.random() < 0.6:  # the words before it
            first = min(e[1] for e in events)
            c, prev = self.pick_context()
            gap = int(r.uniform(0.05, 0.8) * RATE)
            place(self.voiced(prev), first - gap, c)
        # Reverberation on the speech only.
        if r.random() < 0.3:
            speech[off // 2:] = reverberate(speech[off // 2:], r)
        speech_power = active_power(target) if target is not None else 1e6 * r.uniform(0.01, 1.0)
        mix = speech[off:off + n].astype(np.float64)
        bed = r.random()
        if bed < 0.5:
            m = self.music[r.integers(len(self.music))]
            at = int(r.integers(0, len(m) - n))
            snr = r.uniform(-6, 20)
            mix += m[at:at + n] * math.sqrt(speech_power / 10 ** (snr / 10))
        elif bed < 0.65:
            m = self.room[r.integers(len(self.room))]
            at = int(r.integers(0, len(m) - n))
            mix += m[at:at + n] * math.sqrt(speech_power / 10 ** (r.uniform(0, 20) / 10))
        elif bed < 0.85:
            mix += pink(n, r) * math.sqrt(speech_power / 10 ** (r.uniform(0, 30) / 10))
        if r.random() < 0.85:  # else digital silence around the words, as a quiet input gives
            mix += r.standard_normal(n) * math.sqrt(speech_power / 10 ** (r.uniform(35, 60) / 10))
        if r.random() < 0.2:
            mix = telephone(mix)
        peak = np.abs(mix).max() + 1e-9
        mix *= min(10 ** (r.uniform(-30, -2) / 20) * 32767 / peak, 30.0)
        mix = np.clip(np.round(mix), -32768, 32767).astype(np.float32)
        # The label: the keyword that ended last within the label span, whole in the window.
        label, best = NOTHING, None
        for c, s, e in events:
            if c == NOTHING or s < -5 * SHIFT or e > n:
                continue
            dist = n - e
            if dist <= LABEL_FRAMES * SHIFT + SHIFT and (best is None or dist < best):
                label, best = c, dist
        return normalise(log_mel(mix)), label


def stretch(a, factor, rng):
    """Overlap-add time stretch by `factor` (>1: faster)."""
    size, hop_out = 480, 160
    hop_in = int(hop_out * factor)
    w = np.hanning(size).astype(np.float32)
    frames = max(1, (len(a) - size) // hop_in)
    out = np.zeros(frames * hop_out + size, np.float32)
    norm = np.zeros_like(out)
    for i in range(frames):
        out[i * hop_out:i * hop_out + size] += a[i * hop_in:i * hop_in + size] * w
        norm[i * hop_out:i * hop_out + size] += w
    return out / np.maximum(norm, 1e-3)


def reverberate(x, rng):
    rt60 = rng.uniform(0.2, 0.9)
    n = int(rt60 * RATE)
    t = np.arange(n) / RATE
    h = rng.standard_normal(n) * np.exp(-6.9 * t / rt60) * rng.uniform(0.2, 0.6)
    h[0] = 1.0
    h /= np.sqrt((h ** 2).sum())
    size = 1 << int(math.ceil(math.log2(len(x) + n)))
    y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[:len(x)]
    return y.astype(np.float32)


def telephone(x):
    spectrum = np.fft.rfft(x)
    hz = np.arange(len(spectrum)) * RATE / len(x)
    gain = np.clip((hz - 250) / 100, 0, 1) * np.clip((3500 - hz) / 150, 0, 1)
    return np.fft.irfft(spectrum * gain, len(x))


# --- the network ------------------------------------------------------------------

def build_network():
    import torch.nn as nn

    def conv(i, o, k, s, groups=1):
        return [nn.Conv2d(i, o, k, stride=s, padding=k // 2, groups=groups, bias=False), nn.BatchNorm2d(o), nn.ReLU()]

    def separable(i, o, s):
        return conv(i, i, 3, s, groups=i) + conv(i, o, 1, 1)

    class Net(nn.Module):
        def __init__(self):
            super().__init__()
            self.body = nn.Sequential(*(conv(1, 24, 5, 2) + separable(24, 32, 1) + separable(32, 48, 2) +
                                        separable(48, 48, 1) + separable(48, 64, 2)))
            self.drop = nn.Dropout(0.2)
            self.head = nn.Linear(64 * (WINDOW // 8), CLASSES)

        def forward(self, x):  # x: batch x frames x bands
            y = self.body(x.unsqueeze(1)).mean(dim=3)  # batch x channels x frames/8
            return self.head(self.drop(y.flatten(1)))

    return Net()


def batches(clips, music, room, seed, size):
    rng = np.random.default_rng(seed)
    maker = Maker(clips, music, room, rng)
    while True:
        xs, ys = zip(*(maker.sample() for _ in range(size)))
        yield np.stack(xs), np.array(ys)


def batch_worker(args):
    clips, music, room, seed, size, queue = args
    for b in batches(clips, music, room, seed, size):
        queue.put(b)


def train(work, steps, threads, music, room, net=None, max_lr=3e-3, seed=1000, save="net.pt"):
    """`steps` steps from `net` (a new network when None); the batches come
    from makers seeded `seed`, `seed` + 1 ..."""
    import multiprocessing as mp
    import torch

    torch.manual_seed(7)
    torch.set_num_threads(threads)
    clips = make_speech(work)
    log("clips: " + ", ".join("%s %d" % (k, len(v)) for k, v in clips.items()))
    val_x, val_y = next(batches(clips, music, room, 99, 1500))
    val_x, val_y = torch.from_numpy(val_x), torch.from_numpy(val_y)
    if net is None:
        net = build_network()
    opt = torch.optim.AdamW(net.parameters(), lr=max_lr, weight_decay=1e-3)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=max_lr, total_steps=steps, pct_start=0.1)
    loss_fn = torch.nn.CrossEntropyLoss(label_smoothing=0.05)
    # Every batch comes from one of a few makers in turn, each with its own seed,
    # so that the batches do not depend on which process finishes first.
    ctx = mp.get_context("fork")
    queues = [ctx.Queue(maxsize=4) for _ in range(5)]
    procs = [ctx.Process(target=batch_worker, args=((clips, music, room, seed + k, 64, q),), daemon=True)
             for k, q in enumerate(queues)]
    for p in procs:
        p.start()
    start = time.time()
    for step in range(steps):
        # Every batch is learnt from twice, in two steps in a row.
        if step % 2 == 0:
            x, y = queues[(step // 2) % len(queues)].get()
        net.train()
        loss = loss_fn(net(torch.from_numpy(x)), torch.from_numpy(y))
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        if step % 250 == 0 or step == steps - 1:
            net.eval()
            with torch.no_grad():
                pred = net(val_x).argmax(1)
            acc = (pred == val_y).float().mean().item()
            pos = val_y != NOTHING
            recall = (pred[pos] == val_y[pos]).float().mean().item()
            false = (pred[~pos] != NOTHING).float().mean().item()
            log("step %d loss %.3f val acc %.3f keyword recall %.3f false %.3f (%.0f s)"
                % (step, loss.item(), acc, recall, false, time.time() - start))
            torch.save(net.state_dict(), os.path.join(work, save))
    for p in procs:
        p.terminate()
    torch.save(net.state_dict(), os.path.join(work, save))
    return net


# --- the templates file -------------------------------------------------------------

def settings_hash(model_path):
    """FNV-1a over the model file's feature and segmenter settings (its first 24 values)."""
    data = open(model_path, "rb").read()
    h = 1469598103934665603
    for b in data[16:16 + 24 * 4]:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def export(net, model_path, out_path):
    import torch.nn as nn

    layers = []
    mods = list(net.body)
    for i in range(0, len(mods), 3):
        c, bn = mods[i], mods[i + 1]
        scale = (bn.weight / (bn.running_var + bn.eps).sqrt()).detach().numpy()
        w = c.weight.detach().numpy() * scale[:, None, None, None]
        b = (bn.bias - bn.running_mean * bn.weight / (bn.running_var + bn.eps).sqrt()).detach().numpy()
        head = struct.pack("<11I", 1, c.in_channels, c.out_channels, c.kernel_size[0], c.kernel_size[1], c.stride[0],
                           c.stride[1], c.padding[0], c.padding[1], c.groups, 1)
        layers.append(head + w.astype("<f4").tobytes() + b.astype("<f4").tobytes())
    layers.append(struct.pack("<I", 2))
    lin = net.head
    layers.append(struct.pack("<4I", 3, lin.in_features, lin.out_features, 0) +
                  lin.weight.detach().numpy().astype("<f4").tobytes() + lin.bias.detach().numpy().astype("<f4").tobytes())
    # The readings taught, as make_speech speaks them: every keyword in every
    # training voice (the wake word twice) and each of those shifted in pitch
    # twice; a filler in a third of the voices, shifted once.
    phrases = b""
    taught = read_phrases()
    for k, (cls, text) in enumerate(taught):
        reading = text.encode("utf-8")
        if cls >= 0:
            examples = len(TRAINING_VARIANTS) * (2 if cls == WAKE else 1) * 3
        else:
            examples = 2 * sum(1 for v in range(len(TRAINING_VARIANTS)) if (k + v) % 3 == 0)
        phrases += struct.pack("<iH", cls, len(reading)) + reading + struct.pack("<I", examples)
    body = (b"TVKWSTPL" + struct.pack("<IQIIII", 2, settings_hash(model_path), BANDS, WINDOW, CLASSES, len(taught)) +
            phrases + struct.pack("<I", len(layers)) + b"".join(layers))
    data = body + struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF)
    with open(out_path + ".part", "wb") as f:
        f.write(data)
    os.replace(out_path + ".part", out_path)
    log("wrote %s (%d bytes)" % (out_path, len(data)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", default=os.path.join(ROOT, "build/kws_training"))
    ap.add_argument("--steps", type=int, default=3000)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--model", default=os.path.join(ROOT, "assets/kws/kws_ja.onnx"))
    ap.add_argument("--out", default=os.path.join(ROOT, "build/kws_training/templates_ja.bin"))
    ap.add_argument("--tuning-steps", type=int, default=2000)
    ap.add_argument("--tool", default=os.path.join(ROOT, "build/bin/kws_tool"))
    ap.add_argument("--export-only", action="store_true")
    ap.add_argument("--resume", action="store_true")
    ap.add_argument("--data-only", action="store_true")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    if a.data_only:
        make_speech(a.work)
        make_beds(a.work)
        return
    if a.export_only:
        import torch
        net = build_network()
        net.load_state_dict(torch.load(os.path.join(a.work, "tuned.pt")))
    else:
        # First over the music made here, then, at a lower rate, also over
        # the tool's lesson music and room noise (other seeds than the
        # evaluation's).
        music, room = make_beds(a.work)
        if a.resume:  # the first part's network from an earlier run
            import torch
            net = build_network()
            net.load_state_dict(torch.load(os.path.join(a.work, "net.pt")))
        else:
            net = train(a.work, a.steps, a.threads, music, room)
        more_music, more_room = tool_beds(a.work, a.tool)
        net = train(a.work, a.tuning_steps, a.threads, music + more_music, room + more_room, net=net, max_lr=1.5e-3,
                    seed=2000, save="tuned.pt")
    net.eval()
    export(net, a.model, a.out)


if __name__ == "__main__":
    main()
