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


def main():
    out = ["// Reference values written by make_tables.py (numpy and scipy); regenerate, do not edit.",
           ""]
    for table in (euler_table, rotvec_table, inverse_table):
        table(out)
        out.append("")
    with open(os.path.join(HERE, "maths_ref.inc"), "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
