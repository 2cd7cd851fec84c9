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


def align_table(out):
    """Three body points turned and moved into the room; the rotation align_vectors finds."""
    rng = np.random.default_rng(301)
    out.append("// body points; room points; rotation body to room (align_vectors of the centred points)")
    out.append("const AlignRef kAlignRef[] = {")
    for _ in range(20):
        body = rng.uniform(-0.2, 0.2, (3, 3))
        turn = Rotation.from_euler("ZYX", rng.uniform(-np.pi, np.pi, 3) * [1, 0.45, 1])
        room = turn.apply(body) + rng.uniform(0, 4, 3)
        found, _ = Rotation.align_vectors(room - room.mean(axis=0), body - body.mean(axis=0))
        out.append(f"    {{{arr(body)}, {arr(room)}, {arr(found.as_matrix())}}},")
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


def f32(x):
    return float(np.float32(x))


G = f32(9.80665)
E27, E28, E29 = f32(0.034) ** 2, f32(0.2) ** 2, f32(0.0174) ** 2
PI32 = f32(np.pi)
MAG_SCALE = 20000.0
STEP_EULER = np.array([0.2, -0.3, 0.9])
STEP_RATES = np.array([0.05, -0.12, 0.3])
STEP_DT = 0.01


def wrap(d):
    while d > PI32:
        d -= 2 * PI32
    while d < -PI32:
        d += 2 * PI32
    return d


def compass_yaw(m, roll, pitch):
    sr, cr, sp, cp = np.sin(roll), np.cos(roll), np.sin(pitch), np.cos(pitch)
    return np.arctan2(m[2] * sr - m[1] * cr, m[0] * cp + m[1] * sr * sp + m[2] * cr * sp)


def still_variance(h, r, w):
    base = 0.1 if r > 5 else 25.0 / ((h + 5 * r) / ((np.linalg.norm(w) + 0.03) / 0.03) + 0.001)
    return (1.0 / STEP_DT) * base * 1e-6


def orientation_step_table(out):
    """One time update and one measurement of each kind of the orientation filter, transcribed
    from the model's formulas: F, Q and P after the time update; H, R, z, the estimate and P
    after the measurement."""
    rng = np.random.default_rng(106)
    C = cbn(STEP_EULER)
    Cnb = C.T
    A = rng.normal(0, 1, (6, 6))
    base = A @ A.T * 1e-4 + np.diag([1e-3] * 3 + [1e-4] * 3)
    certain = base.copy()
    certain[3:, :] *= 0.01
    certain[:, 3:] *= 0.01
    # the time update
    F = np.eye(6)
    F[:3, 3:] = STEP_DT * C
    e = max(0.0003, 0.25 * f32(0.007))
    s = f32(0.034) * np.sqrt(STEP_DT)
    a, b = f32(0.005), f32(0.005)
    w = STEP_RATES
    Q = np.zeros((6, 6))
    for i in range(3):
        q = a * w[i] + b * (w[(i + 1) % 3] + w[(i + 2) % 3]) + s
        Q[i, i] = q * q * STEP_DT
        Q[i + 3, i + 3] = e * e * STEP_DT
    out.append("// the fixed station: Euler angles, calibrated rates, dt; P; F, Q and P after the time update")
    out.append(f"const double kStepEuler[3] = {arr(STEP_EULER)};")
    out.append(f"const double kStepRates[3] = {arr(STEP_RATES)};")
    out.append(f"const double kStepP[36] = {arr(base)};")
    out.append(f"const double kStepPCertain[36] = {arr(certain)};")
    out.append(f"const double kStepF[36] = {arr(F)};")
    out.append(f"const double kStepQ[36] = {arr(Q)};")
    out.append(f"const double kStepPTime[36] = {arr(F @ base @ F.T + Q)};")

    down = np.array([0, 0, -G])
    accel = Cnb @ down + np.array([0.15, -0.1, 0.2])
    yaw_offset = 0.05
    dip, strength = 1.1, 0.5
    body = cbn([STEP_EULER[0], STEP_EULER[1], STEP_EULER[2] + yaw_offset]).T @ (
        strength * np.array([np.cos(dip), 0, np.sin(dip)]))
    raw = np.round(0x8000 + body * MAG_SCALE)
    field = (raw - 0x8000) / MAG_SCALE
    cyaw = compass_yaw(field, STEP_EULER[0], STEP_EULER[1])
    out.append(f"const double kStepAccel[3] = {arr(accel)};")
    out.append(f"const int kStepMagRaw[3] = {ints(raw)};")
    out.append("// kind, dual axis, bias certain, since first sample, still, rate still, tilt factor;")
    out.append("// H (3 x 6), R (3 x 3), z, estimate, P after")
    out.append("const StepRef kStepRef[] = {")
    cases = [
        (0, 0, 0, 20.0, 0.3, 0.1, 2), (0, 0, 1, 70.0, 0.5, 0.2, 4), (0, 0, 1, 70.0, 0.4, 0.7, 1),
        (0, 1, 0, 40.0, 2.0, 0.3, 2), (0, 1, 1, 70.0, 0.1, 0.0, 0),
        (1, 0, 0, 5.0, 0.0, 0.0, 2), (1, 0, 1, 20.0, 0.0, 0.0, 2),
        (2, 0, 0, 20.0, 3.0, 1.0, 2), (2, 0, 1, 20.0, 8.0, 6.0, 2),
        (4, 0, 1, 20.0, 0.0, 0.0, 2), (4, 0, 0, 5.0, 0.0, 0.0, 2),
    ]
    for kind, dual, is_certain, since, h, r, tcf in cases:
        P = certain if is_certain else base
        uncertain = any(P[i, i] > 1e-5 for i in range(3, 6))
        H = np.zeros((3, 6))
        R = np.zeros((3, 3))
        z = np.zeros(3)
        n = 3
        if kind == 0:
            S = np.array([[0, -G, 0], [G, 0, 0], [0, 0, 0]])
            H[:, :3] = Cnb @ S
            predicted = Cnb @ down
            if dual:
                limit = f32(0.999)
                pitch = np.arcsin(np.clip(accel[0] / G, -limit, limit))
                roll = np.arcsin(np.clip(-accel[1] / G, -limit, limit)) / np.cos(pitch)
                measured = cbn([roll, pitch, STEP_EULER[2]]).T @ down
            else:
                measured = accel
            z = measured - predicted
            if since < 60:
                k = 8.0
            else:
                f = tcf * 0.5
                k = 0.05 if f == 0 else f ** 3 if f > 1 else f ** 2
            if dual:
                c = np.sqrt(still_variance(h, r, w)) / k
            elif r > 0.5:
                c = 0.0
            else:
                ww = (1 - h) ** 3 if h < 1 else 0.0
                d = 0.12
                c = ww * 0.33 + (abs(d) + abs(np.linalg.norm(accel) - G)) * 0.5 * 5 * ww / k
            if uncertain:
                c /= 20.0 if since < 30 else 5.0
            R = np.eye(3) * (c * c + E28 if k > 1 else c * c + E28 / (k * k))
        elif kind == 2:
            H[:, 3:] = np.eye(3)
            z = w.copy()
            R = np.eye(3) * (still_variance(h, r, w) + E27)
        else:
            n = 1
            H[0, 2] = 1.0
            z[0] = np.clip(-wrap(cyaw - STEP_EULER[2]), -f32(0.17453292), f32(0.17453292))
            q = 1.0
            if since >= 10 and not uncertain:
                q = (200 * np.sqrt(P[0, 0] + P[1, 1])) ** 1.4
                q = q * q
            R[0, 0] = q * E29 + E29
            if kind == 4:
                t = f32(0.52)
                d = 0.26
                R[0, 0] *= (t / (t - d)) ** 2
        Hn, Rn, zn = H[:n], R[:n, :n], z[:n]
        K = P @ Hn.T @ np.linalg.inv(Hn @ P @ Hn.T + Rn)
        x = K @ zn
        Pa = P - K @ Hn @ P
        out.append(f"    {{{kind}, {dual}, {is_certain}, {num(since)}, {num(h)}, {num(r)}, {tcf},")
        out.append(f"     {arr(H)}, {arr(R)}, {arr(z)}, {arr(x)}, {arr(Pa)}}},")
    out.append("};")


# The fusion filter's parameter table as the model lists it (entries 40 and 41 by device type).
FUSION_PAR = {
    13: 0.05235987901687622, 16: 9.138523654896214e-7, 17: 8.461594862982002e-8,
    18: 0.000028851120835727494, 19: 9.617039168131122e-9, 20: 0.000024999998882412923,
    21: 1.0000000949949049e-6, 22: 2.500000237487262e-7, 23: 2.500000237487262e-7,
    30: 5.866488081689682e-8, 31: 0.0003000000142492354, 32: 0.00020000000949949026,
    34: 0.030411876632397975, 38: 9.000001570209963e-8, 39: 9.000001570209963e-8,
    44: 1.0000000949949049e-6, 45: 1.0000000949949049e-6, 46: 1.0000000949949049e-6,
    47: 9.000001570209963e-8, 48: 9.000001570209963e-8, 49: 2.2500003925524907e-8,
    50: 2.2500003925524907e-8,
}
SOS = 344.3999938964844


def fusion_par(device_type):
    e = np.zeros(53)
    for k, v in FUSION_PAR.items():
        e[k] = v
    a = 0.0 if 70 <= device_type < 100 else 4.500000427477072e-8
    e[40] = e[41] = a / 2
    return e


def skew(f):
    return np.array([[0, -f[2], f[1]], [f[2], 0, -f[0]], [-f[1], f[0], 0]])


def fusion_table(out):
    """One time update and one range update of the fusion filter, transcribed from the model's
    formulas: F, Q and P after the time update; H, R, z, the estimate and P after the range."""
    rng = np.random.default_rng(401)
    out.append("// system kind, device type, first update after a restart; pose, rates, specific force,")
    out.append("// previous navigation specific force, bias-drift indicator, dt; position, mobile offset and")
    out.append("// normal (body), fixed position and normal, range; P; F, Q, P after the time update;")
    out.append("// H, R, z, estimate and P after the range update")
    out.append("const FusionRef kFusionRef[] = {")
    for kind, device_type, first in [(1, 60, 0), (1, 80, 1), (0, 80, 0), (0, 60, 1)]:
        e = fusion_par(device_type)
        euler = rng.uniform(-0.6, 0.6, 3) * [1, 1, 4]
        C = cbn(euler)
        w = rng.normal(0, 0.8, 3)
        accel = C.T @ np.array([0, 0, -G]) + rng.normal(0, 0.5, 3)
        previous = C @ accel + rng.normal(0, 0.3, 3)
        drift = rng.uniform(0.005, 0.05)
        dt = rng.uniform(0.005, 0.02)
        A = rng.normal(0, 1, (16, 16))
        P = A @ A.T * 1e-5 + np.diag([3e-4] * 3 + [3e-2] * 3 + [6e-4] * 3 + [2e-4] * 3 + [2e-2] * 3 + [30.0])
        f = C @ accel
        if first:
            previous = f.copy()
        F = np.eye(16)
        F[0:3, 3:6] = dt * C
        F[6:9, 9:12] = dt * np.eye(3)
        F[9:12, 0:3] = dt * skew(f)
        F[9:12, 12:15] = dt * C
        Q = np.zeros((16, 16))
        wn = np.linalg.norm(w)
        n = (e[21] * (wn ** 2 - w ** 2) + e[20] * w ** 2) * dt
        m = (e[23] * (np.dot(accel, accel) - accel ** 2) + e[22] * accel ** 2) * dt
        Q[0:3, 0:3] = np.eye(3) * (dt * e[16] + (0.003 * wn * dt) ** 2) + C @ np.diag(n) @ C.T
        g = 3 * e[13] * max(0.00027777778, drift / 60)
        Q[3:6, 3:6] = np.eye(3) * (dt * e[17] + dt * g * g)
        Q[6:9, 6:9] = np.diag(((f - previous) * dt * dt / 12) ** 2)
        Q[9:12, 9:12] = np.eye(3) * (e[18] + 1e-10) * dt + C @ np.diag(m) @ C.T
        Q[12:15, 12:15] = np.eye(3) * dt * e[19]
        Q[15, 15] = dt * e[30]
        Pt = F @ P @ F.T + Q

        position = rng.uniform([1, 1, 0.8], [3, 3, 1.6])
        offset = rng.uniform(-0.15, 0.15, 3)
        mobile_normal = np.array([0, 0, 1.0])
        fixed = np.array([rng.uniform(0.5, 3.5), rng.uniform(0.5, 3.5), 2.5])
        fixed_normal = np.array([0, 0, -1.0])
        L = C @ offset
        d = fixed - position - L
        c = np.linalg.norm(d)
        rng_range = c + rng.uniform(-0.0025, 0.0025)
        u = d / c
        af = np.arccos(np.clip(-u @ fixed_normal, -1, 1))
        am = np.arccos(np.clip(u @ (C @ mobile_normal), -1, 1))
        H = np.zeros(16)
        H[0:3] = np.cross(L, fixed - position) / c
        H[6:9] = (position + L - fixed) / c
        H[15] = -c / SOS
        sigma = c * e[32] + e[31]
        R = (sigma ** 2 + ((fixed[2] - position[2]) * H[15]) ** 2 * e[34] + e[38]
             + (1 - np.cos(af)) ** 2 * e[39:44].sum() + u[0] ** 2 * e[44] + u[1] ** 2 * e[45]
             + u[2] ** 2 * e[46] + e[47] + (1 - np.cos(am)) ** 2 * e[48:53].sum())
        z = rng_range - np.linalg.norm(fixed - (position + L))
        K = P @ H / (H @ P @ H + R)
        x = K * z
        Pm = P - np.outer(K, H @ P)
        out.append(f"    {{{kind}, {device_type}, {first}, {arr(euler)}, {arr(w)}, {arr(accel)}, {arr(previous)},")
        out.append(f"     {num(drift)}, {num(dt)}, {arr(position)}, {arr(offset)}, {arr(mobile_normal)},")
        out.append(f"     {arr(fixed)}, {arr(fixed_normal)}, {num(rng_range)}, {arr(P)},")
        out.append(f"     {arr(F)}, {arr(Q)}, {arr(Pt)},")
        out.append(f"     {arr(H)}, {num(R)}, {num(z)}, {arr(x)}, {arr(Pm)}}},")
    out.append("};")


def main():
    out = ["// Reference values written by make_tables.py (numpy and scipy); regenerate, do not edit.", ""]
    for table in (frames_table, compass_table, rate_filter_table, trapezoid_table, prediction_table,
                  orientation_step_table, align_table, fusion_table):
        table(out)
        out.append("")
    with open(os.path.join(HERE, "track_ref.inc"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
