#!/usr/bin/env python3
"""Writes the golden calibration images the tests decode, straight from the layout tables of the
calibration image formats, with nothing but struct: an encoder that shares no code with the
library's, so that a swapped offset or a wrong scale on either side shows up as a mismatch.

For every revision it writes
  revNN.bin    the image of one source record (noise value A kept distinct from B);
  revNN.txt    per ImuCal field in declaration order: name, the value decoding revNN.bin must give,
               and the value decoding the library's own image of the same record must give (the
               writer stores noise value B in A's slot and writes revision 10 as 11); values as
               the 16 hex digits of the IEEE double, a readable form after '#';
  revNN.w.bin  for the revisions the library writes without cipher, the exact image it must write.
source.txt holds the source record, camera.bin/camera.txt a camera calibration image. The images
are also copied into the fuzz seed folders. Run it again after changing it; commit what it wrote.
"""
import math
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
MAGIC = 42420
SENSORS = ('accel', 'gyro', 'mag')
TRIPLES = ('bias', 'sf', 'nmax', 'nsig', 'asym')
TAIL_TRIPLES = ('ltco', 'qtco', 'rwlk', 'brwk', 'brmp', 'biun', 'bint')


# ---- The record ------------------------------------------------------------------------------

def field_names():
    out = ['serial', 'revision', 'flags', 'deviceWord1', 'deviceWord2', 'month', 'day', 'year']
    for s in SENSORS:
        out += ['%s.misalign%d' % (s, i) for i in range(9)]
        for f in TRIPLES:
            out += ['%s.%s%d' % (s, f, i) for i in range(3)]
        out += ['%s.gsen%d' % (s, i) for i in range(9)]
        for f in TAIL_TRIPLES:
            out += ['%s.%s%d' % (s, f, i) for i in range(3)]
        out.append('%s.ctmp' % s)
    out += ['compassOffset%d' % i for i in range(3)] + ['compassScale%d' % i for i in range(3)]
    out += ['refDip', 'refField'] + ['extension%d' % i for i in range(73)] + ['noiseA', 'noiseB']
    return out


NAMES = field_names()


def source_record():
    """Every field a distinct value, inside the range of every encoding that carries it."""
    r = dict.fromkeys(NAMES, 0.0)
    r.update(serial=0x0ABC1234, revision=0, flags=9, deviceWord1=0x01020304, deviceWord2=-5,
             month=7, day=23, year=2011)
    for si, s in enumerate(SENSORS):
        for i in range(9):
            row, col = divmod(i, 3)
            if row == col:   # below 1, so that the plain Q15 form of revision 27 holds it
                r['%s.misalign%d' % (s, i)] = 0.9990 - 0.0007 * (3 * si + row)
            else:
                sign = 1 if i % 2 else -1
                r['%s.misalign%d' % (s, i)] = sign * (0.0123 + 0.0011 * i + 0.0005 * si)
        for k in range(3):
            r['%s.bias%d' % (s, k)] = (30000.3, 31000.45, 1200.35)[si] + (37.7, 41.3, 29.1)[si] * k
            r['%s.sf%d' % (s, k)] = (6400.5, 978.3, 14479.6)[si] + (10.25, 1.5, 20.5)[si] * k
            r['%s.nmax%d' % (s, k)] = (0.0213, 0.0133, 0.0091)[si] + 0.0007 * k
            r['%s.nsig%d' % (s, k)] = (0.0107, 0.0061, 0.0043)[si] + 0.0003 * k
            r['%s.asym%d' % (s, k)] = 0.0031 * (k + 1) + 0.01 * si
            for f, name in enumerate(TAIL_TRIPLES):
                r['%s.%s%d' % (s, name, k)] = 0.051 * (f + 1) + 0.0013 * k + 0.1 * si
        for i in range(9):
            r['%s.gsen%d' % (s, i)] = 0.0041 + 0.0003 * i + 0.01 * si
        r['%s.ctmp' % s] = 24.25 + si
    for k in range(3):
        r['compassOffset%d' % k] = 0.11 + 0.02 * k
        r['compassScale%d' % k] = 1.01 + 0.003 * k
    r['refDip'], r['refField'] = 1.1, 0.47
    for k in range(73):
        r['extension%d' % k] = 0.1 + 0.0173 * k
    r['noiseA'], r['noiseB'] = 0.0041, 0.0067
    for index, name in enumerate(NAMES):   # a small mark of its own on every value
        if isinstance(r[name], float):
            r[name] += index * 1.3e-7
    floats = [v for k, v in r.items() if isinstance(v, float) and v != 0.0]
    assert len(set(floats)) == len(floats), 'source values must be distinct'
    return r


# ---- Encodings -------------------------------------------------------------------------------

def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def trunc(x):
    # Keep clear of integer boundaries, where the i386 build's wider intermediates could round
    # a product to the other side.
    assert abs(x - round(x)) > 1e-6 or x == 0, x
    return int(x)


def round_away(x):
    assert abs(abs(x - math.floor(x)) - 0.5) > 1e-6, x
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


class Enc:
    """One stored number: struct format, stored-from-value and value-from-stored."""

    def __init__(self, fmt, put, get):
        self.fmt, self.put, self.get = fmt, put, get


FLOAT = Enc('f', lambda v, r, n: v, lambda s, r, n: s)
DIV16 = Enc('f', lambda v, r, n: v / 16, lambda s, r, n: s * 16)


def sf_of(name):          # 'gyro.nsig2' -> 'gyro.sf2'
    s, rest = name.split('.')
    return '%s.sf%s' % (s, rest[-1])


NOISE = Enc('f', lambda v, r, n: abs(v * r[sf_of(n)] * 5 / 65535),
            lambda s, r, n: abs(s * 65535 / 5 / r[sf_of(n)]))


def scaled(fmt, k, ident=0.0, rounding=trunc):
    return Enc(fmt, lambda v, r, n: rounding((v - ident) * k), lambda s, r, n: s / k + ident)


def reciprocal(fmt, k):
    return Enc(fmt, lambda v, r, n: trunc(k / v), lambda s, r, n: k / s)


Q15 = scaled('h', 32768.0)
Q15_ID = scaled('h', 32768.0, 1.0)
RAW_U = Enc('H', lambda v, r, n: trunc(v), lambda s, r, n: float(s))
RAW_S = Enc('h', lambda v, r, n: trunc(v), lambda s, r, n: float(s))
BY16_U = Enc('H', lambda v, r, n: trunc(v / 16), lambda s, r, n: s * 16.0)
BY16_S = Enc('h', lambda v, r, n: trunc(v / 16), lambda s, r, n: s * 16.0)


def run(at, names, enc):
    """Consecutive numbers from byte at: [(offset, name, enc)]."""
    size = struct.calcsize('<' + enc.fmt)
    return [(at + size * k, name, enc) for k, name in enumerate(names)]


def vec(s, f, n=3):
    return ['%s.%s%d' % (s, f, k) for k in range(n)]


def mat(s):
    return vec(s, 'misalign', 9)


def matrix(at, s, fmt, k, identity, rounding=trunc):
    """A 3x3 matrix, identity taken off the diagonal when asked."""
    out = []
    for i in range(9):
        ident = 1.0 if identity and i % 4 == 0 else 0.0
        out += run(at + 2 * i, [mat(s)[i]], scaled(fmt, k, ident, rounding))
    return out


def float_sensors(at, accel_enc):
    out = []
    for si, s in enumerate(SENSORS):
        base = at + 60 * si
        scale_enc = accel_enc if si == 0 else FLOAT
        out += run(base, mat(s), FLOAT) + run(base + 36, vec(s, 'bias'), scale_enc)
        out += run(base + 48, vec(s, 'sf'), scale_enc)
    return out


def noise13_fields():
    out = []
    for k, s in enumerate(SENSORS):
        out += run(12 + 12 * k, vec(s, 'nmax'), NOISE) + run(48 + 12 * k, vec(s, 'nsig'), NOISE)
    return out + [(84, 'noiseB', FLOAT), (88, 'noiseA', FLOAT)]


def rev24_fields():
    out = float_sensors(32, DIV16)
    at = 212
    for s in SENSORS:
        out += run(at, vec(s, 'nmax'), NOISE) + run(at + 12, vec(s, 'nsig'), NOISE)
        at += 24
    return out + [(284, 'noiseB', FLOAT), (288, 'noiseA', FLOAT)]


def full_head():
    return float_sensors(44, FLOAT) + run(224, vec('accel', 'nmax'), FLOAT) + \
        run(236, vec('accel', 'nsig'), FLOAT)


def rev26_fields():
    out = full_head()
    triples = [('accel', f) for f in ('ltco', 'qtco', 'rwlk', 'brwk', 'brmp', 'biun', 'bint')]
    triples += [('gyro', f) for f in ('nmax', 'nsig', 'ltco', 'qtco', 'rwlk', 'brwk', 'brmp',
                                      'biun', 'bint')]
    triples += [('mag', f) for f in ('nmax', 'nsig', 'ltco', 'qtco')]
    at = 248
    for s, f in triples:
        out += run(at, vec(s, f), FLOAT)
        at += 12
    assert at == 488
    out += run(488, ['compassOffset%d' % k for k in range(3)], FLOAT)
    out += run(500, ['compassScale%d' % k for k in range(3)], FLOAT)
    out += run(512, vec('gyro', 'asym'), FLOAT) + run(524, vec('gyro', 'gsen', 9), FLOAT)
    out += [(560, 'refDip', FLOAT), (564, 'refField', FLOAT)]
    out += run(568, ['extension%d' % k for k in range(73)], FLOAT)
    out += [(860, 'gyro.ctmp', FLOAT), (864, 'accel.ctmp', FLOAT), (868, 'mag.ctmp', FLOAT),
            (872, 'noiseB', FLOAT), (876, 'noiseA', FLOAT)]
    return out


def rev28_fields():
    out = full_head()
    at = 248
    for s, f in [('accel', 'ltco'), ('gyro', 'nmax'), ('gyro', 'nsig'), ('gyro', 'ltco'),
                 ('mag', 'nmax'), ('mag', 'nsig'), ('mag', 'ltco')]:
        out += run(at, vec(s, f), FLOAT)
        at += 12
    out += run(332, ['compassOffset%d' % k for k in range(3)], FLOAT)
    out += run(344, ['compassScale%d' % k for k in range(3)], FLOAT)
    out += run(356, vec('gyro', 'asym'), FLOAT) + run(368, vec('gyro', 'gsen', 9), FLOAT)
    out += [(404, 'refDip', FLOAT), (408, 'refField', FLOAT)]
    out += run(412, ['extension%d' % k for k in range(16)], FLOAT)
    out += [(476, 'gyro.ctmp', FLOAT), (480, 'accel.ctmp', FLOAT), (484, 'mag.ctmp', FLOAT),
            (488, 'noiseB', FLOAT), (492, 'noiseA', FLOAT)]
    return out


def rev30_fields():
    out = []
    for s, at, k in (('accel', 24, 131622630.4), ('gyro', 54, 20971520.0),
                     ('mag', 108, 16384000.0)):
        out += matrix(at, s, 'h', 16383.0, False) + run(at + 18, vec(s, 'bias'), RAW_U)
        out += run(at + 24, vec(s, 'sf'), reciprocal('h', k))
    out += run(84, vec('gyro', 'asym'), scaled('h', 32767.0))
    out += run(90, vec('gyro', 'gsen', 9), scaled('h', 32767.0))
    return out


def rev27_fields():
    return (run(16, vec('accel', 'bias'), RAW_U) + matrix(22, 'accel', 'h', 32768.0, False) +
            run(40, vec('gyro', 'bias'), RAW_U) + matrix(46, 'gyro', 'h', 32768.0, False) +
            run(64, vec('mag', 'bias'), RAW_S) + matrix(70, 'mag', 'h', 32768.0, False))


def rev23_fields():
    return (matrix(24, 'accel', 'h', 32768.0, True) + run(42, vec('accel', 'bias'), BY16_U) +
            matrix(48, 'gyro', 'h', 32768.0, True) + run(66, vec('gyro', 'bias'), BY16_U) +
            matrix(72, 'mag', 'h', 32768.0, True) + run(90, vec('mag', 'bias'), BY16_S))


def accel_2x2(identity):
    # M[0][0], M[0][1], M[1][0], M[1][1] of the accelerometer at bytes 8-15.
    out = []
    for j, i in enumerate((0, 1, 3, 4)):
        ident = 1.0 if identity and i in (0, 4) else 0.0
        out += run(8 + 2 * j, [mat('accel')[i]], scaled('h', 32768.0, ident))
    return out


def rev20_fields():
    d_enc = Enc('H', lambda v, r, n: trunc(32768000.0 / abs(v)) % 60000 + 1,
                lambda s, r, n: (-32768.0 if n.endswith('0') else 32768.0) / s)
    return (accel_2x2(False) +
            run(16, vec('accel', 'bias', 2), Enc('H', lambda v, r, n: trunc(v / 8),
                                                 lambda s, r, n: s * 8.0)) +
            matrix(24, 'gyro', 'h', 32768.0, True) + run(42, vec('gyro', 'bias'), RAW_U) +
            matrix(48, 'mag', 'h', 32768.0, False) + run(66, vec('mag', 'bias'), RAW_S) +
            run(72, vec('mag', 'sf'), d_enc))


def rev21_fields():
    return (accel_2x2(True) + matrix(24, 'gyro', 'h', 32768.0, True) +
            run(42, vec('gyro', 'bias'), BY16_U) + matrix(48, 'mag', 'h', 32768.0, True) +
            run(66, vec('mag', 'bias'), BY16_S))


def rev22_fields():
    return (accel_2x2(True) + matrix(20, 'gyro', 'h', 32768.0, True) +
            run(38, vec('gyro', 'bias'), BY16_U) + matrix(44, 'mag', 'h', 32768.0, True) +
            run(62, vec('mag', 'bias'), BY16_S))


# Revision 25: each matrix with column j scaled by sf[0]/sf[j], stored minus identity, rounded;
# sf[0] and nmax[0] as floats.
R25_TERMS = (('accel', 24, 42, 48, 52, 16.0, 1.0, BY16_U),
             ('gyro', 56, 74, 80, 84, 16.0 * 180.0, 3.1415927, BY16_U),
             ('mag', 88, 106, 112, 116, 16.0, 1.0, BY16_S))


def rev25_fields():
    out = []
    for s, m_at, b_at, _, _, _, _, bias_enc in R25_TERMS:
        out += matrix(m_at, s, 'h', 32768.0, True, round_away)
        rounded = Enc(bias_enc.fmt, lambda v, r, n: round_away(v / 16), bias_enc.get)
        out += run(b_at, vec(s, 'bias'), rounded)
    return out


def rev25_prepare(r, b):
    r = dict(r)
    for s, _, _, sf_at, nmax_at, num, div, _ in R25_TERMS:
        sf = [r['%s.sf%d' % (s, k)] for k in range(3)]
        for i in range(3):
            for j in (1, 2):
                r['%s.misalign%d' % (s, 3 * i + j)] *= sf[0] / sf[j]
        struct.pack_into('<f', b, sf_at, num / (div * sf[0]))
        struct.pack_into('<f', b, nmax_at, round_away(abs(r['%s.nmax0' % s] * sf[0]) / 16))
    return r


def rev25_finish(r, b):
    for s, _, _, sf_at, nmax_at, num, div, _ in R25_TERMS:
        sf0 = num / (div * struct.unpack_from('<f', b, sf_at)[0])
        d1, d2 = r['%s.misalign4' % s], r['%s.misalign8' % s]
        r['%s.sf0' % s], r['%s.sf1' % s], r['%s.sf2' % s] = sf0, sf0 / d1, sf0 / d2
        for i in range(3):
            r['%s.misalign%d' % (s, 3 * i + 1)] /= d1
            r['%s.misalign%d' % (s, 3 * i + 2)] /= d2
        nmax = abs(struct.unpack_from('<f', b, nmax_at)[0] * 16 / sf0)
        for k in range(3):
            r['%s.nmax%d' % (s, k)], r['%s.nsig%d' % (s, k)] = nmax, nmax / 2


def fixed(**values):
    def apply(r, b):
        for name, v in values.items():
            r[name.replace('_', '.')] = v
    return apply


def all_axes(s, f, v):
    return {'%s_%s%d' % (s, f, k): v for k in range(3)}


RATE_SF = dict(**all_axes('gyro', 'sf', 978.369740340355),
               **all_axes('mag', 'sf', 14479.638009049773))


# ---- Layouts ---------------------------------------------------------------------------------

class Rev:
    def __init__(self, rev, size, serial, date, checksum, fields, key=None, cipher=None,
                 size_at=None, flags_at=None, words=None, defaults=None, prepare=None,
                 finish=None, written=False):
        self.rev, self.size, self.serial, self.date, self.checksum = rev, size, serial, date, checksum
        self.fields, self.key, self.cipher, self.size_at = fields, key, cipher, size_at
        self.flags_at, self.words, self.defaults = flags_at, words, defaults
        self.prepare, self.finish, self.written = prepare, finish, written


FLOAT_NOISE = dict(nmax=(0.05, 0.01, 0.015), nsig=(0.025, 0.005, 0.007), A=0.003, B=0.006)
FULL_NOISE = dict(nmax=(0.02, 0.04, 0.002), nsig=(0.003, 0.01, 0.0005), A=0.003, B=0.006)
EARLY_NOISE = dict(nmax=(0.9, 0.35, 0.3), nsig=(0.45, 0.175, 0.15), per_count=True)
REV23_NOISE = dict(nmax=(0.7, 0.25, 0.3), nsig=(0.35, 0.125, 0.15), per_count=True)

REV13 = Rev(13, 93, (8, 'i'), (4, 'packed'), ('sum', 92), noise13_fields(), written=True)


def rev10(rev):
    return Rev(rev, 286, (8, 'i'), (4, 'packed'), ('sum', 192), float_sensors(12, DIV16),
               defaults=FLOAT_NOISE, written=True)


REVS = [
    Rev(1, 9, (4, 'i'), None, ('sum', 8), [], written=True),
    rev10(10), rev10(11),
    Rev(12, 233, (12, 'i'), (8, 'packed'), ('sum', 232),
        float_sensors(16, DIV16) + run(196, vec('accel', 'nmax'), NOISE) +
        run(208, vec('gyro', 'nmax'), NOISE) + run(220, vec('mag', 'nmax'), NOISE),
        size_at=4, defaults=FLOAT_NOISE, written=True),
    REV13,
    Rev(20, 79, (6, 'H'), (4, 'days'), ('neg', 78), rev20_fields(), defaults=EARLY_NOISE,
        finish=fixed(accel_sf0=4096.0, accel_sf1=4096.0, **all_axes('gyro', 'sf', 5215.18896484375))),
    Rev(21, 79, (6, 'H'), (4, 'days'), ('neg', 78), rev21_fields(), defaults=EARLY_NOISE,
        finish=fixed(**RATE_SF)),
    Rev(22, 69, (6, 'H'), (4, 'days'), ('neg', 68), rev22_fields(), defaults=EARLY_NOISE,
        finish=fixed(**RATE_SF)),
    Rev(23, 97, (22, 'H'), (20, 'days'), ('sum', 96), rev23_fields(), key=4, cipher=(20, 60),
        defaults=REV23_NOISE, finish=fixed(**all_axes('accel', 'sf', 6400.0), **RATE_SF)),
    Rev(24, 293, (12, 'i'), (8, 'packed'), ('sizefield', 292), rev24_fields(), key=16,
        cipher=(32, 288), size_at=4, defaults=FLOAT_NOISE, written=True),
    Rev(25, 121, (22, 'H'), (20, 'days'), ('sum', 120), rev25_fields(), key=4, cipher=(20, 60),
        prepare=rev25_prepare, finish=rev25_finish, written=True),
    Rev(26, 881, (12, 'i'), (8, 'packed'), ('sizefield', 880), rev26_fields(), key=28,
        cipher=(44, 876), size_at=4, flags_at=16, words=(20, 24), defaults=FULL_NOISE,
        written=True),
    Rev(27, 89, (6, 'H'), (4, 'days'), ('neg', 88), rev27_fields(), defaults=EARLY_NOISE,
        finish=fixed(**all_axes('accel', 'sf', 512.0), **all_axes('gyro', 'sf', 5215.18903010937),
                     **all_axes('mag', 'sf', 1000.0)), written=True),
    Rev(28, 501, (12, 'i'), (8, 'packed'), ('sizefield', 500), rev28_fields(), key=28,
        cipher=(44, 500), size_at=4, flags_at=16, words=(20, 24), defaults=FULL_NOISE,
        written=True),
    Rev(30, 373, (12, 'i'), (8, 'packed'), ('sizefield', 372), rev30_fields(), size_at=4,
        words=(16, 20), written=True),
]


# ---- Dates, checksums, cipher ----------------------------------------------------------------

DAYS_BEFORE = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)


def clamp_date(m, d, y):
    return min(max(m, 1), 12), min(max(d, 1), 31), (1996 if y <= 1995 else min(y, 2100))


def day_count(m, d, y):
    leap_early = y % 4 == 0 and m <= 2
    return 365 * (y - 2000) + (y - 2000) // 4 + DAYS_BEFORE[m - 1] + d + (0 if leap_early else 1)


def from_day_count(n):
    y = 2000
    while n > (366 if y % 4 == 0 else 365):
        n -= 366 if y % 4 == 0 else 365
        y += 1
    lengths = [31, 29 if y % 4 == 0 else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    m = 1
    while m < 12 and n > lengths[m - 1]:
        n -= lengths[m - 1]
        m += 1
    return clamp_date(m, n, y)


def tea_encipher(block, key):
    v0, v1 = struct.unpack('<2I', block)
    k = struct.unpack('<4I', key)
    total, mask = 0, 0xFFFFFFFF
    for _ in range(32):
        total = (total + 0x9E3779B9) & mask
        v0 = (v0 + ((((v1 << 4) + k[0]) ^ (v1 + total) ^ ((v1 >> 5) + k[1])))) & mask
        v1 = (v1 + ((((v0 << 4) + k[2]) ^ (v0 + total) ^ ((v0 >> 5) + k[3])))) & mask
    return struct.pack('<2I', v0, v1)


assert tea_encipher(bytes(8), bytes(16)) == struct.pack('<2I', 0x41EA3A0A, 0x94BAA940)

GOLDEN_KEY = bytes(range(0x31, 0x41))


def encode(layout, r, b, at=0):
    """Writes the record of layout at byte at of b; returns the plaintext of that record."""
    rec = bytearray(layout.checksum[1] + 1)
    struct.pack_into('<HH', rec, 0, MAGIC, layout.rev)
    if layout.size_at:
        struct.pack_into('<I', rec, layout.size_at, layout.size)
    serial_at, serial_fmt = layout.serial
    serial = r['serial'] if serial_fmt == 'i' else r['serial'] & 0xFFFF
    struct.pack_into('<' + serial_fmt, rec, serial_at, serial)
    if layout.date:
        m, d, y = int(r['month']), int(r['day']), int(r['year'])
        if layout.date[1] == 'packed':
            struct.pack_into('<I', rec, layout.date[0], m << 24 | d << 16 | y)
        else:
            struct.pack_into('<H', rec, layout.date[0], day_count(m, d, y))
    if layout.flags_at:
        struct.pack_into('<i', rec, layout.flags_at, r['flags'])
    if layout.words:
        struct.pack_into('<i', rec, layout.words[0], r['deviceWord1'])
        struct.pack_into('<i', rec, layout.words[1], r['deviceWord2'])
    values = layout.prepare(r, rec) if layout.prepare else r
    for offset, name, enc in layout.fields:
        struct.pack_into('<' + enc.fmt, rec, offset, enc.put(values[name], values, name))
    plain = bytes(rec)
    if layout.cipher:
        rec[layout.key:layout.key + 16] = GOLDEN_KEY
        plain = bytes(rec)
        for o in range(layout.cipher[0], layout.cipher[1], 8):
            rec[o:o + 8] = tea_encipher(bytes(rec[o:o + 8]), GOLDEN_KEY)
    kind, pos = layout.checksum
    if kind == 'neg':
        rec[pos] = -sum(rec[2:pos]) & 0xFF
    else:
        rec[pos] = sum(rec[:pos]) & 0xFF
    b[at:at + len(rec)] = rec
    return plain


def decode(layout, plain, r):
    """What decoding the record's plaintext must put into r."""
    serial_at, serial_fmt = layout.serial
    r['serial'] = struct.unpack_from('<' + serial_fmt, plain, serial_at)[0]
    if layout.date:
        if layout.date[1] == 'packed':
            v = struct.unpack_from('<I', plain, layout.date[0])[0]
            r['month'], r['day'], r['year'] = clamp_date(v >> 24, (v >> 16) & 0xFF, v & 0xFFFF)
        else:
            r['month'], r['day'], r['year'] = from_day_count(
                struct.unpack_from('<H', plain, layout.date[0])[0])
    if layout.flags_at:
        r['flags'] = struct.unpack_from('<i', plain, layout.flags_at)[0]
    if layout.words:
        r['deviceWord1'] = struct.unpack_from('<i', plain, layout.words[0])[0]
        r['deviceWord2'] = struct.unpack_from('<i', plain, layout.words[1])[0]
    for offset, name, enc in layout.fields:
        r[name] = enc.get(struct.unpack_from('<' + enc.fmt, plain, offset)[0], r, name)
    if layout.finish:
        layout.finish(r, plain)
    r['revision'] = struct.unpack_from('<H', plain, 2)[0]


def defaults(layout):
    r = dict.fromkeys(NAMES, 0.0)
    for k in ('serial', 'revision', 'flags', 'deviceWord1', 'deviceWord2', 'month', 'day', 'year'):
        r[k] = 0
    if layout.rev == 1:
        return r
    r['deviceWord1'] = 65535
    for s in SENSORS:
        r['%s.ctmp' % s] = 25.0
    d = layout.defaults
    if d:
        scale = (lambda x: f32(x / 65.535)) if d.get('per_count') else (lambda x: x)
        for si, s in enumerate(SENSORS):
            for k in range(3):
                r['%s.nmax%d' % (s, k)] = scale(d['nmax'][si])
                r['%s.nsig%d' % (s, k)] = scale(d['nsig'][si])
        r['noiseA'], r['noiseB'] = d.get('A', 0.0), d.get('B', 0.0)
    return r


def image_and_expectation(layout, src, as_written):
    """The image of src as layout, and what decoding it gives."""
    r = dict(src)
    if as_written:
        r['noiseA'] = r['noiseB']
    b = bytearray(layout.size)
    plain = encode(layout, r, b)
    if layout.rev == 13:
        out = dict(src)   # decoded on its own into a record that already holds the source
    else:
        out = defaults(layout)
        out['revision'] = layout.rev
    decode(layout, plain, out)
    if layout.rev in (10, 11):
        tail = encode(REV13, r, b, 193)
        decode(REV13, tail, out)
        out['revision'] = struct.unpack_from('<H', b, 2)[0]
    return bytes(b), out


def bits(v):
    return struct.unpack('<Q', struct.pack('<d', float(v)))[0]


def write_values(path, columns):
    with open(path, 'w') as f:
        for name in NAMES:
            vals = [c[name] for c in columns]
            f.write('%s %s # %s\n' % (name, ' '.join('%016x' % bits(v) for v in vals),
                                      ' '.join(repr(v) for v in vals)))


# ---- Camera calibration image ----------------------------------------------------------------

CAMERA = [
    ('format', 1), ('general.present', 1), ('general.month', 11), ('general.day', 4),
    ('general.year', 2019), ('general.serial', 0x89ABCDEF), ('general.width', 1280),
    ('general.height', 960), ('intrinsics.present', 1), ('intrinsics.month', 3),
    ('intrinsics.day', 15), ('intrinsics.year', 2020), ('intrinsics.method', 7),
    ('intrinsics.fc0', 1523.25), ('intrinsics.fc1', 1519.75), ('intrinsics.cc0', 641.5),
    ('intrinsics.cc1', 479.125), ('intrinsics.kc0', -0.21875), ('intrinsics.kc1', 0.0625),
    ('intrinsics.kc2', 0.00048828125), ('intrinsics.kc3', -0.0009765625),
    ('intrinsics.kc4', 0.015625), ('extrinsics.present', 1), ('extrinsics.month', 12),
    ('extrinsics.day', 31), ('extrinsics.year', 2021), ('extrinsics.method', 2),
    ('extrinsics.kPos0', 0.125), ('extrinsics.kPos1', -0.25), ('extrinsics.kPos2', 1.5),
] + [('extrinsics.kRot%d' % i, 0.5 - 0.0625 * i) for i in range(9)]


def camera_image():
    c = dict(CAMERA)
    b = bytearray(118)
    struct.pack_into('<HHH', b, 0, 57007, 1, 118)
    struct.pack_into('<BIIHH', b, 6, 1, c['general.month'] << 24 | c['general.day'] << 16 |
                     c['general.year'], c['general.serial'], c['general.width'],
                     c['general.height'])
    for name, at in (('intrinsics', 19), ('extrinsics', 62)):
        packed = c[name + '.month'] << 24 | c[name + '.day'] << 16 | c[name + '.year']
        struct.pack_into('<BIH', b, at, 1, packed, c[name + '.method'])
    struct.pack_into('<9f', b, 26, *[c[n] for n, _ in CAMERA if n.startswith('intrinsics.')
                                      and n[11:13] in ('fc', 'cc', 'kc')])
    struct.pack_into('<12f', b, 69, *[c[n] for n, _ in CAMERA if n.startswith('extrinsics.k')])
    b[117] = -sum(b[:117]) & 0xFF
    return bytes(b)


def main():
    src = source_record()
    with open(os.path.join(HERE, 'source.txt'), 'w') as f:
        for name in NAMES:
            f.write('%s %016x # %r\n' % (name, bits(src[name]), src[name]))
    corpus = {d: os.path.join(ROOT, 'fuzz', 'corpus', d) for d in ('calfile', 'calsize', 'camcal')}
    for d in corpus.values():
        os.makedirs(d, exist_ok=True)
    for layout in REVS:
        golden, expect = image_and_expectation(layout, src, False)
        written_image, written = image_and_expectation(layout if layout.rev != 10 else REVS[2], src,
                                                       True)
        stem = os.path.join(HERE, 'rev%02d' % layout.rev)
        with open(stem + '.bin', 'wb') as f:
            f.write(golden)
        write_values(stem + '.txt', [expect, written if layout.written else expect])
        if layout.written and not layout.cipher:
            with open(stem + '.w.bin', 'wb') as f:
                f.write(written_image)
        for d in ('calfile', 'calsize'):
            shutil.copy(stem + '.bin', os.path.join(corpus[d], 'rev%02d.bin' % layout.rev))
    with open(os.path.join(HERE, 'camera.bin'), 'wb') as f:
        f.write(camera_image())
    with open(os.path.join(HERE, 'camera.txt'), 'w') as f:
        for name, v in CAMERA:
            f.write('%s %016x # %r\n' % (name, bits(v), v))
    shutil.copy(os.path.join(HERE, 'camera.bin'), os.path.join(corpus['camcal'], 'camera.bin'))


if __name__ == '__main__':
    main()
