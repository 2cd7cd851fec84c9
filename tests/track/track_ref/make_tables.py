#!/usr/bin/python3
"""Writes track_ref.inc: reference values for the tracking tests.

Run with Debian's python3 (python3-numpy, python3-scipy):  /usr/bin/python3 make_tables.py
Every table draws from its own seeded generator, so the output is the same on every run and a
new table leaves the others as they were.

Conventions of the tracking code: Euler angles are roll, pitch, yaw; Cbn = Rz(yaw) Ry(pitch)
Rx(roll) turns body vectors into the navigation frame (x north, y east, z down).
"""
import importlib.util
import os
import numpy as np
from scipy.spatial.transform import Rotation

HERE = os.path.dirname(os.path.abspath(__file__))

# The number formatting of the maths tables.
_spec = importlib.util.spec_from_file_location(
    "maths_tables", os.path.join(HERE, "..", "..", "base", "maths_ref", "make_tables.py"))
_maths = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_maths)
num, arr = _maths.num, _maths.arr


def cbn(euler):
    roll, pitch, yaw = euler
    return Rotation.from_euler("ZYX", [yaw, pitch, roll]).as_matrix()


def frame_of_points(p0, p1, p2):
    """Columns: unit(p1 - p0), unit(p2 - p0) (not orthogonalised) and their cross product."""
    u = (p1 - p0) / np.linalg.norm(p1 - p0)
    v = (p2 - p0) / np.linalg.norm(p2 - p0)
    return np.column_stack([u, v, np.cross(u, v)])


def frames_table(out):
    """Output orientation A Cbn M^-1 B and position A (p + Cbn M^-1 lever - origin)."""
    rng = np.random.default_rng(101)
    out.append("// mounting, boresight angles; alignment points; pose Cbn; position; tip and sensor")
    out.append("// offsets; expected output orientation and output position")
    out.append("const FrameRef kFrameRef[] = {")
    for i in range(24):
        mounting = rng.uniform(-np.pi, np.pi, 3) * [1, 0.45, 1]
        if i == 0:
            mounting = np.array([0.0, 0.0, np.pi / 2])     # a right-angle mounting
        if i == 1:
            mounting = np.array([np.pi / 2, 0.0, 0.0])
        boresight = rng.uniform(-1.0, 1.0, 3)
        origin = rng.uniform(-3, 3, 3)
        # Points on +X and in the XY plane, the second not normal to the first.
        axes = cbn(rng.uniform(-np.pi, np.pi, 3) * [1, 0.45, 1])
        p1 = origin + axes[:, 0] * rng.uniform(0.5, 4)
        p2 = origin + (axes[:, 1] + rng.uniform(-0.5, 0.5) * axes[:, 0]) * rng.uniform(0.5, 4)
        pose = cbn(rng.uniform(-np.pi, np.pi, 3) * [1, 0.45, 1])
        position = rng.uniform(-2, 2, 3)
        tip = rng.uniform(-0.3, 0.3, 3)
        offset = rng.uniform(-0.3, 0.3, 3)
        M = cbn(mounting)
        Minv = np.linalg.inv(M)
        B = np.linalg.inv(cbn(boresight))
        A = np.linalg.inv(frame_of_points(origin, p1, p2))
        orientation = A @ pose @ Minv @ B
        lever = tip + M @ offset
        place = A @ (pose @ Minv @ lever + position - origin)
        out.append(f"    {{{arr(mounting)}, {arr(boresight)}, {arr([origin, p1, p2])}, {arr(pose)},")
        out.append(f"     {arr(position)}, {arr(tip)}, {arr(offset)}, {arr(orientation)}, {arr(place)}}},")
    out.append("};")


def compass_table(out):
    """A field of known dip and strength seen by a tilted body; the yaw from de-rotating it."""
    rng = np.random.default_rng(102)
    out.append("// roll, pitch, yaw; dip, strength; body field; compass yaw by tilt compensation")
    out.append("const CompassRef kCompassRef[] = {")
    for i in range(30):
        euler = rng.uniform(-np.pi, np.pi, 3) * [0.5, 0.4, 1]
        if i == 0:
            euler = np.zeros(3)
        dip = rng.uniform(-1.2, 1.2)
        strength = rng.uniform(0.2, 0.6)
        field_nav = strength * np.array([np.cos(dip), 0.0, np.sin(dip)])
        body = cbn(euler).T @ field_nav
        roll, pitch, _ = euler
        levelled = (Rotation.from_euler("Y", pitch) * Rotation.from_euler("X", roll)).apply(body)
        yaw = np.arctan2(-levelled[1], levelled[0])
        out.append(f"    {{{arr(euler)}, {num(dip)}, {num(strength)}, {arr(body)}, {num(yaw)}}},")
    out.append("};")


def ints(values):
    return "{" + ", ".join(str(int(v)) for v in np.ravel(values)) + "}"


RATE_STREAM = 600
RATE_CHECKS = [0, 1, 3, 4, 15, 63, 64, 255, 256, 257, 300, 513, 599]


def rate_filter_table(out):
    """Raw gyro words and the box-car means over 1, 4, 16, 64 and 256 samples (zeros before)."""
    rng = np.random.default_rng(103)
    raw = np.round(32768 + rng.normal(0, 40, (RATE_STREAM, 3)) + [200, -150, 90]).astype(int)
    raw[300:340] += [4000, -3000, 2500]   # a turn in the middle
    out.append(f"constexpr int kRateStream = {RATE_STREAM};")
    out.append(f"const int kRateRaw[{RATE_STREAM}][3] = {ints(raw)};")
    out.append("// sample index; the five box-car means of each axis")
    out.append("const RateMeansRef kRateMeans[] = {")
    padded = np.vstack([np.zeros((256, 3)), raw])
    for k in RATE_CHECKS:
        means = [padded[256 + k + 1 - lag:256 + k + 1].sum(axis=0) / lag for lag in (1, 4, 16, 64, 256)]
        out.append(f"    {{{k}, {arr(means)}}},")
    out.append("};")


def trapezoid_table(out):
    """Cbn after composing trapezoid rotation vectors (w_prev + w) / 2 dt of a rate sequence."""
    rng = np.random.default_rng(104)
    out.append("// start Cbn; 40 rates (the first is the previous rate); dt; Cbn after 39 steps")
    out.append("const TrapezoidRef kTrapezoidRef[] = {")
    for case in range(4):
        c0 = cbn(rng.uniform(-1, 1, 3))
        rates = rng.normal(0, 1.5, (40, 3)) + rng.normal(0, 2, 3)
        dt = [0.01, 0.002, 0.005, 0.0005][case]
        r = Rotation.from_matrix(c0)
        for k in range(1, 40):
            r = r * Rotation.from_rotvec((rates[k - 1] + rates[k]) / 2 * dt)
        out.append(f"    {{{arr(c0)}, {arr(rates)}, {num(dt)}, {arr(r.as_matrix())}}},")
    out.append("};")


def prediction_table(out):
    """An output matrix turned on by tau * omega in body axes."""
    rng = np.random.default_rng(105)
    out.append("// output matrix; omega; tau; predicted matrix")
    out.append("const PredictionRef kPredictionRef[] = {")
    for _ in range(8):
        c = cbn(rng.uniform(-1.5, 1.5, 3))
        w = rng.normal(0, 2, 3)
        tau = rng.uniform(0.005, 0.05)
        p = c @ Rotation.from_rotvec(w * tau).as_matrix()
        out.append(f"    {{{arr(c)}, {arr(w)}, {num(tau)}, {arr(p)}}},")
    out.append("};")


def main():
    out = ["// Reference values written by make_tables.py (numpy and scipy); regenerate, do not edit.", ""]
    for table in (frames_table, compass_table, rate_filter_table, trapezoid_table, prediction_table):
        table(out)
        out.append("")
    with open(os.path.join(HERE, "track_ref.inc"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
