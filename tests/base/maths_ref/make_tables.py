#!/usr/bin/python3
"""Writes maths_ref.inc: reference values for the matrix, orientation and Kalman tests.

Run with Debian's python3 (python3-numpy, python3-scipy):  /usr/bin/python3 make_tables.py
Every table draws from its own seeded generator, so the output is the same on every run and a
new table leaves the others as they were.
"""
import os
import numpy as np
from scipy.spatial.transform import Rotation
from scipy.stats import ortho_group

HERE = os.path.dirname(os.path.abspath(__file__))


def num(x):
    return repr(float(x))


def arr(values):
    return "{" + ", ".join(num(v) for v in np.ravel(values)) + "}"


def ints(values):
    return "{" + ", ".join(str(int(v)) for v in np.ravel(values)) + "}"


def euler_table(out):
    """Euler angles (roll, pitch, yaw) -> Cbn and the quaternion, scalar last."""
    rng = np.random.default_rng(1)
    angles = [(0.0, 0.0, np.pi / 2), (np.pi / 2, 0.3, 0.7), (0.1, 0.2, 0.3),
              (-np.pi / 2, -np.pi / 2 + 1e-6, np.pi), (0.0, 0.0, 0.0)]
    for _ in range(40):
        angles.append((rng.uniform(-np.pi, np.pi), rng.uniform(-np.pi / 2 + 1e-3, np.pi / 2 - 1e-3),
                       rng.uniform(-np.pi, np.pi)))
    out.append("// roll, pitch, yaw; Cbn; quaternion (x, y, z, w)")
    out.append("const EulerRef kEulerRef[] = {")
    for roll, pitch, yaw in angles:
        r = Rotation.from_euler("ZYX", [yaw, pitch, roll])
        q = r.as_quat()
        if q[3] < 0:
            q = -q
        out.append(f"    {{{arr([roll, pitch, yaw])}, {arr(r.as_matrix())}, {arr(q)}}},")
    out.append("};")


def rotvec_table(out):
    """C R(omega) for a start attitude C and a body rotation vector omega."""
    rng = np.random.default_rng(2)
    out.append("// start Cbn; rotation vector; Cbn after the rotation")
    out.append("const RotvecRef kRotvecRef[] = {")
    for i in range(30):
        c0 = Rotation.from_euler("ZYX", rng.uniform(-1.5, 1.5, 3)).as_matrix()
        scale = [1e-9, 1e-6, 1e-3, 0.1, 1.0, 3.0][i % 6]
        omega = rng.normal(size=3)
        omega *= scale / np.linalg.norm(omega)
        c1 = c0 @ Rotation.from_rotvec(omega).as_matrix()
        out.append(f"    {{{arr(c0)}, {arr(omega)}, {arr(c1)}}},")
    out.append("};")


def inverse_table(out):
    """Well-conditioned n x n matrices (singular values 0.5 to 2) and their inverses."""
    rng = np.random.default_rng(3)
    out.append("// n; M (n x n, row-major); inverse of M")
    out.append("const InverseRef kInverseRef[] = {")
    for n in [2] * 6 + [3] * 10 + list(range(4, 17)) + [6, 16, 16]:
        u = ortho_group.rvs(n, random_state=rng) if n > 1 else np.eye(1)
        v = ortho_group.rvs(n, random_state=rng) if n > 1 else np.eye(1)
        m = u @ np.diag(rng.uniform(0.5, 2.0, n)) @ v
        inv = np.linalg.inv(m)
        out.append(f"    {{{n}, {arr(m)}, {arr(inv)}}},")
    out.append("};")


# Row patterns of F that the filter models mark sparse: the 6-state orientation model and the
# 16-state fusion model.
PATTERN6 = [[0, 3, 4, 5], [1, 3, 4, 5], [2, 3, 4, 5], [3], [4], [5]]
PATTERN16 = PATTERN6 + [[6, 9], [7, 10], [8, 11], [1, 2, 9, 12, 13, 14], [0, 2, 10, 12, 13, 14],
                        [0, 1, 11, 12, 13, 14], [12], [13], [14], [15]]


def spd(rng, n, lo, hi):
    """A symmetric positive definite n x n matrix with eigenvalues in lo..hi."""
    u = ortho_group.rvs(n, random_state=rng) if n > 1 else np.eye(1)
    return u @ np.diag(rng.uniform(lo, hi, n)) @ u.T


def sparse_index(rng, pattern, n):
    """Row i at i * n: the columns in shuffled order, then -1 and stray column numbers behind
    it that a reader must not reach."""
    index = np.full((n, n), -1, dtype=int)
    for i, cols in enumerate(pattern):
        cols = list(rng.permutation(cols))
        index[i, :len(cols)] = cols
        if len(cols) + 1 < n:
            index[i, len(cols) + 1:] = rng.integers(0, n, n - len(cols) - 1)
    return index


def kalman_table(out):
    """One time update and one measurement update written out in numpy, from random filters
    whose F has the listed sparse pattern."""
    rng = np.random.default_rng(4)
    shapes = ([(6, 3, 0, PATTERN6)] * 3 + [(6, 1, 0, PATTERN6)] * 2 + [(16, 1, 0, PATTERN16)] * 3 +
              [(16, 4, 0, None)] * 2 + [(5, 2, 2, None)] * 2 + [(6, 3, 2, PATTERN6), (16, 1, 3, PATTERN16),
              (1, 1, 0, None), (9, 3, 0, None)])
    out.append("// nx, nz, nu; sparse index of F; F, P, Q, G, u, Xhat, H, R, z; after the time update")
    out.append("// Xhat and P; after the measurement update K, Xhat and P")
    out.append("const KalmanRef kKalmanRef[] = {")
    for nx, nz, nu, pattern in shapes:
        if pattern is None:
            pattern = [sorted(set([i] + list(rng.choice(nx, rng.integers(0, nx), replace=False))))
                       for i in range(nx)]
        F = np.zeros((nx, nx))
        for i, cols in enumerate(pattern):
            for k in cols:
                F[i, k] = (1.0 if i == k else 0.0) + rng.uniform(-0.3, 0.3)
        index = sparse_index(rng, pattern, nx)
        P = spd(rng, nx, 0.1, 2.0)
        Q = spd(rng, nx, 0.001, 0.01)
        G = rng.uniform(-1, 1, (nx, nu))
        u = rng.uniform(-1, 1, nu)
        x = rng.uniform(-1, 1, nx)
        H = rng.uniform(-1, 1, (nz, nx))
        R = spd(rng, nz, 0.05, 0.5)
        z = rng.uniform(-1, 1, nz)

        xt = F @ x + G @ u
        Pt = F @ P @ F.T + Q
        S = H @ Pt @ H.T + R
        K = Pt @ H.T @ np.linalg.inv(S)
        xm = xt + K @ (z - H @ xt)
        Pm = Pt - K @ (H @ Pt)
        fields = [arr(v) for v in (F, P, Q, G, u, x, H, R, z, xt, Pt, K, xm, Pm)]
        out.append(f"    {{{nx}, {nz}, {nu}, {ints(index)}, " + ", ".join(fields) + "},")
    out.append("};")


def main():
    out = ["// Reference values written by make_tables.py (numpy and scipy); regenerate, do not edit.",
           ""]
    for table in (euler_table, rotvec_table, inverse_table, kalman_table):
        table(out)
        out.append("")
    with open(os.path.join(HERE, "maths_ref.inc"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
