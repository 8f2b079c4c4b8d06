#!/usr/bin/env python3
"""Writes builtin_tables.json, the engine's built-in Legacy tables in their
compact own form ("ostrel-legacy-own/1"), which the program embeds and
expands on first use.

Most values below are the engine's defaults as they stand. Five knot lists
and the colour grid are only partly fixed; this script authors the rest,
deterministically, by these rules:

  Curves (hd_curve, base_chroma, the three std_lut channels): a monotone
  piecewise cubic (Fritsch-Carlson slopes, C1, no overshoot) is run through
  every fixed knot, and the missing knots are read off it at whole x,
  spread evenly over each gap between fixed knots (in hd_curve's rising
  stretch as pairs two apart, like the fixed ones) and rounded to whole y.
  Rounding keeps the knots monotone; gaps the defaults leave empty (the
  straight run of hd_curve to 1280, the flat ends of std_lut) get no knot.

  hue: 72 knots on the straight lines between its nine corner knots, spread
  evenly over the segments, each y computed exactly as the expansion
  interpolates, so both lists expand alike.

  Colour grid (12 nodes an axis, scale 4): the identity colour transform
  (output c = 1020 * i_c / 11, i0 red, i1 green, i2 blue) plus, per output
  channel, a 3-D polyharmonic spline (kernel r, with a linear term) through
  the fixed nodes' differences from the identity, so the grid passes through
  every fixed node and bends smoothly towards them. The nodes around the
  centre that are not fixed then get the smallest change that makes the two
  resampled centre points come out as the defaults give them (rows 15 and
  16 of the 32-node cube), every node is rounded and kept within -20..1022,
  and the script checks every fixed value after the expansion.

Run it from anywhere; it rewrites builtin_tables.json beside itself and
prints the document's size.
"""
import json
import math
import os

SCHEMA = "ostrel-legacy-own/1"

PARAMS = [
    ("bin_scale", [512, 512]),
    ("pct_lo", 1),
    ("pct_lo3", 3),
    ("pct_hi", 99),
    ("pct_hi3", 97),
    ("tone_cap", 80),
    ("del_cap", 97),
    ("del_chroma_bright", 100),
    ("del_chroma_dark", 50),
    ("grow_bright", 80),
    ("grow_dark", 40),
    ("del_level_bright", 200),
    ("del_level_dark", 100),
    ("trust_offset", [10, 50]),
    ("slope_max", 1126),
    ("slope_min", 922),
    ("aim", 450),
    ("aim_sub", 512),
    ("one_d", 512),
    ("hd_offset", 128),
    ("margin_x", 5),
    ("margin_y", 5),
    ("kind_gains", [1181, 1024, 968]),
    ("default_base", [130, 350, 423]),
    ("rp_matrices", [[[1.1, -0.05, -0.05], [-0.05, 1.1, -0.05], [-0.05, -0.05, 1.1]],
                     [[1.2, -0.1, -0.1], [-0.1, 1.2, -0.1], [-0.1, -0.1, 1.2]],
                     [[1.3, -0.15, -0.15], [-0.15, 1.3, -0.15], [-0.15, -0.15, 1.3]]]),
]

# (name, n, integer, knots); None: authored below.
TABLES = [
    ('frame_count_factor', 32, True, [(0, 0), (3, 0), (4, 4), (11, 38), (12, 42), (19, 76), (20, 80), (24, 100), (31, 100)]),
    ('hd_curve', 4096, True, None),
    ('contrast_ct', 256, True, [(0, 1333), (153, 1333), (158, 1291), (162, 1259), (164, 1244), (165, 1236), (170, 1200), (174, 1172), (181, 1127), (189, 1079), (196, 1041), (199, 1025), (204, 1000), (255, 1000)]),
    ('occ2', 1024, True, [(0, 1), (1, 1), (101, 101), (180, 140), (260, 160), (1023, 160)]),
    ('pair_weight', 1024, True, [(0, 1000), (1, 1000), (2, 861), (3, 780), (4, 723), (5, 678), (6, 642), (7, 611), (8, 584), (9, 561), (10, 539), (11, 520), (12, 503), (13, 487), (14, 472), (15, 458), (16, 445), (17, 433), (19, 411), (21, 391), (24, 364), (26, 348), (31, 313), (36, 283), (39, 267), (42, 252), (47, 230), (54, 202), (56, 195), (59, 184), (66, 162), (71, 147), (73, 142), (79, 126), (86, 109), (95, 89), (107, 65), (109, 62), (116, 49), (118, 46), (127, 31), (129, 28), (136, 17), (140, 12), (143, 7), (148, 1), (149, 0), (1023, 0)]),
    ('trust', 300, True, [(0, 0), (100, 100), (299, 100)]),
    ('chroma_t2', 300, True, [(0, 120), (25, 120), (27, 124), (31, 134), (41, 158), (49, 177), (50, 180), (52, 180), (56, 182), (66, 186), (76, 190), (86, 194), (96, 198), (101, 200), (299, 200)]),
    ('grow_t3', 300, True, [(0, 20), (59, 20), (61, 21), (69, 21), (71, 22), (79, 22), (81, 23), (89, 23), (91, 24), (99, 24), (101, 25), (109, 25), (111, 26), (119, 26), (121, 27), (129, 27), (131, 28), (139, 28), (141, 29), (149, 29), (151, 30), (159, 31), (161, 32), (169, 33), (171, 34), (179, 35), (181, 36), (189, 37), (191, 38), (199, 39), (201, 40), (209, 40), (210, 39), (219, 39), (220, 38), (229, 38), (230, 37), (239, 37), (240, 36), (249, 36), (250, 35), (299, 35)]),
    ('occ', 256, True, [(0, 0), (9, 0), (11, 1), (19, 1), (21, 2), (29, 2), (31, 3), (39, 3), (41, 4), (49, 4), (51, 5), (59, 5), (61, 6), (69, 6), (71, 7), (79, 7), (81, 8), (89, 8), (91, 9), (99, 9), (101, 10), (255, 10)]),
    ('pos', 100, True, [(0, 0), (2, 0), (7, 3), (10, 6), (15, 14), (18, 20), (23, 33), (26, 42), (31, 60), (34, 72), (39, 95), (40, 100), (60, 100), (62, 90), (67, 68), (70, 56), (75, 39), (78, 30), (83, 18), (86, 12), (91, 5), (94, 2), (99, 0)]),
    ('base_chroma', 1024, True, None),
    ('hue', 360, False, None),
    ('chroma_w', 137, True, [(0, 100), (102, 100), (127, 50), (129, 47), (136, 33)]),
    ('conf_a', 100, False, [(0, 0.0), (15, 0.0), (20, 0.3333333333333333), (22, 0.4666666666666667), (26, 0.7333333333333333), (28, 0.8666666666666667), (30, 1.0), (99, 1.0)]),
    ('conf_b', 100, False, [(0, 0.0), (5, 0.0), (7, 0.2), (9, 0.4), (13, 0.8), (15, 1.0), (99, 1.0)]),
    ('conf_c', 100, False, [(0, 0.0), (10, 0.0), (12, 0.2), (14, 0.4), (18, 0.8), (20, 1.0), (99, 1.0)]),
    ('level_lv', 512, True, [(0, 0), (155, 0), (205, 50), (206, 50), (256, 100), (511, 100)]),
    ('thin_q', 100, True, [(0, 0), (20, 100), (99, 100)]),
    ('spread_cw', 256, True, [(0, 0), (80, 0), (119, 97), (120, 100), (255, 100)]),
    ('cluster_r7', 100, True, [(0, 100), (60, 100), (66, 70), (67, 64), (69, 55), (72, 39), (73, 35), (74, 29), (75, 25), (76, 19), (79, 4), (80, 0), (99, 0)]),
    ('similar_t', 128, False, [(0, 1.0), (10, 1.0), (13, 0.85), (15, 0.75), (17, 0.6499999999999999), (19, 0.55), (22, 0.3999999999999999), (23, 0.35), (24, 0.29999999999999993), (25, 0.25), (27, 0.1499999999999999), (28, 0.09999999999999998), (29, 0.04999999999999993), (30, 0.0), (127, 0.0)]),
]

CONSTANTS = [
    ('thin', {'limits': [101, 201, 401], 'factors': [1, 2, 4, 6]}),
    ('matrix1', {'round': 0.5, 'int_scale': 100000}),
    ('key_level', {'milli': 1000, 'koff_scale': 3000, 'div': 10, 'max': 299}),
    ('base_colour', {'offset': 10404, 'mean_max': 1023}),
    ('image_stats', {'milli': 1000}),
    ('pool', {'flat_num': 2, 'flat_den': 10, 'edge_num': 18, 'edge_den': 10, 'npos_scale': 1024, 'cos30': 0.866025404, 'round': -0.5, 'half_bias': -1.0, 'half': 0.5, 'weight_max_index': 1023}),
    ('grey', {'base_mix': 0.3, 'mean_mix': -0.7, 'phi_div': 10, 'occ_scale': 10000, 'occ_overflow': 214741, 'occ_max': 255, 'min_weight': 1, 'trust_max': 299, 'trust_den': 3, 'trust_full': 100, 'trust_scale': 0.01, 'cyclic_num': 3072.0, 'cyclic_two': -2.0, 'cyclic_one': 1.0, 'unit_slope': 1024}),
    ('hue', {'cos30_q10': 887, 'half_q10': 512, 'chroma_max': 137, 'scale': 100.0, 'tan30_q10': 591, 'round': 0.5}),
    ('wedge', {'half_angle': 0.5235987, 'pi': 3.1415926535, 'two_pi': 6.283185307, 'clamp_angles': [1.553343, 1.5707963, 1.5882496], 'tan_scale': 8192.0, 'angle_scale': 10000.0, 'right_angle': 15708, 'level_max': 511, 'pct': -100.0, 'pct_max': 99, 'std_max': 255, 'conf_scale': 100.0, 'rad_to_deg': 57.29577951471995, 'band_lo': -90, 'band_hi': -60, 'band_width': 0.03333333333333333, 'r7_scale': -0.01, 's_scale': 0.0001}),
    ('colour_adj', {'rev_scale': -0.01, 'deg': -57.29577951471995, 'hue_centre': 180, 'hue_max': 359}),
    ('similar_colour', {'max': 127, 'mean_div': 2}),
    ('final_lut', {'unit': 1024, 'base': 102400, 'pct': 100, 'max_frames': 31, 'pedestal': 512, 'mode3_offsets': [203, 0, -80], 'mode2_offsets': [135, 0, -80]}),
    ('hd', {'factors': [0.0, 0.5, 1.0, 2.0], 'round': -0.5, 'disabled': 4095}),
    ('tone', {'sig_full': 100, 'sig_flat': 200, 'hl_level': 2159, 'test_level': 1000, 'cos30': 0.866025404, 'half': 0.5, 'min_r': 0.0001, 'cos_scale': 100.0, 'cos_bins': 200, 'cos_pct': 3, 'w1': {'r0': 80, 'c0': 170, 'kr': 0.0125, 'kc': 0.03333333333333333, 'half': 0.5}, 'w2': {'r0': 80, 'c0': 140, 'kr': 0.0125, 'kc': 0.016666666666666666, 'half': 0.5}, 'w1_alt': {'r0': 60, 'c0': 150, 'kr': 0.016666666666666666, 'kc': 0.02, 'half': 0.5}, 'w2_alt': {'r0': 60, 'c0': 120, 'kr': 0.016666666666666666, 'kc': 0.02, 'half': 0.5}, 'r_max': 299, 'c_max': 199, 'count_ramp': [6, 11, 0.2], 'blue_ramp': [5.0, 0.2], 'dir_ramp': [6, 11, 0.1, 10], 'cap': [150.0, 200.0], 'blend': [1.0, 2.0], 'round': -0.5}),
    ('brightness', {'level_scale': 3000, 'q_milli': 1000, 'q_shift': 9, 'grow_level': [1501, 1499], 'skin': {'rg_lo': 49, 'rg_hi': 251, 'gb_abs': 101}, 'fractions': [-0.9, -0.7, -0.3, -0.1], 'flat_range': [51, 50], 'pair_threshold': 19, 'edge_scale': 10, 'area_div': [5, 4], 'cells': 8, 'cell_occ_scale': 10000, 'cell_occ_max': 1023, 'cell_weight_div': 10, 'pos_max': 99}),
    ('regression', {'intercept': 11.81857961, 'coef': [0.2123048, -1.50131492, -0.72010827, 1.43255813, -0.59450557, 0.0, 0.0, -1.06525749, -0.13738388, 0.0, 0.0, 0.00881989, 0.0250282, 0.0, 0.0, 0.5670157, 0.0, 0.0976694, 0.0, 0.56503009, 0.0, 0.09438178], 'scale': -4.0448, 'offset': 38, 'adj_mean_max': 256, 'adj_span': [256, 460], 'adj_div': 10, 'bias': {'edge': -10, 'cap': 10, 'div1': 4, 'div2': 3}}),
    ('density_lut', {'fixed_corr': 595}),
    ('contrast', {'base': 300, 'slope': 20, 'unit': 1000}),
    ('similar', {'own_weight': 100, 'span': 3, 'norm': 512, 'bin_div': 8, 'bins': 128, 'max': 100}),
    ('keys', {'scale': [10000, 4296]}),
    ('grad', {'pivots': [339, 450, 526], 'step': 0.05, 'balance_step': 0.02, 'presets': [0, -2, -3, 3, -4]}),
    ('out', {'std_clamp': [32, 960], 'lut5_max': 991, 'lut3d_shift': 5}),
    ('faces', {'spread_scale': 0.0014285714285714286, 'spread_min_init': 4000, 'tolerance_scale': 60.0, 'smooth_half': 2, 'peak_min': 9, 'peak_max': 83, 'texture_min': 11, 'texture_max': 55, 'score_flat': 1, 'score_busy': 4, 'score_initial': 10, 'score_full': 100, 'score_min': 20, 'dist_init': 2147483647, 'dist_full': 5000, 'dist_mid': 10000, 'dist_max': 22000, 'ramp1': [0.012, 160.0], 'ramp2': [-0.00167, -56.7], 'ramp2_floor': 20.0, 'small_size': 20, 'reduced': [20, 10], 'blur': [5, 3], 'small_scale': 1.21, 'passes': 2, 'inset': 0.2, 'norm_levels': [356, 650, 779], 'norm_tail_div': 200, 'norm_floor': 350, 'norm_floor_pct': [100.0, 80.0], 'pow': 2.0, 'box_round': -0.5}),
    ('subject', {'origin_offset': 3, 'thumb_max': 55, 'norm': [800, 10, 103], 'norm_max': 1023, 'map_size': 64, 'map_div': 4, 'map_origin': [25, 31], 'map_min': 1, 'cand_pct': 6, 'mean_div': 3, 'hue_coef': [60, -28, -32], 'hue_div': 60, 'hist_bin': 2, 'hist_pad': 3, 'hist_origin': 1, 'hist_sigma': -2.0, 'peak_pct': 6, 'hue_window': [16, 40, 92], 'grad_zero': 0.0, 'grad_scale': 0.001, 'grad_unit': -1.0, 'grad_sigma': 1000.0, 'grad_min': 1, 'piece_min': 3, 'labels_max': 128, 'records_cap': 128, 'rects_max': 127, 'crop_pad': 2, 'solid_max': 17, 'hole_elong': 18, 'erode_step': 2, 'erode_area': 4, 'rect_square': 19, 'passes': 2, 'cover_min': 20, 'cover_pct': 44, 'bay_limit': 18, 'records_max': 100, 'score_default': 10}),
    ('face', {'score_min': 20, 'score_max': 100, 'weight': [0.5, -0.375, 6.25], 'kept_pct': 3, 'scale_floor': 100, 'weight_max': 100, 'frac_scale': 1000}),
]

KEYS = {"w1": [15, 15, 15], "w2": [8, 8, 8]}
SCANNER = {"velket_gains": [738, 1024, 717]}

# ---------------------------------------------------------------------------
# The fixed knots of the partly given curves, and how many knots each gap
# between two fixed knots gets: (x after which, count, "single" or "pairs").

HD_FIXED = [(0, 0), (5, 13), (10, 26), (15, 39), (16, 40), (20, 52), (22, 56), (26, 68), (28, 72), (32, 84),
            (254, 504), (256, 508), (1280, 1532), (1456, 1814), (1458, 1820), (2424, 3816), (2426, 3822),
            (2505, 3983), (2520, 4013), (2522, 4018), (2537, 4048), (2539, 4053), (2553, 4081), (2555, 4086),
            (2559, 4094), (2561, 4095), (4095, 4095)]
HD_GAPS = [(32, 88, "single"), (1280, 5, "pairs"), (1458, 32, "pairs"), (2426, 2, "pairs")]
HD_COUNT = 193

BASE_CHROMA_FIXED = [(0, 0), (3, 23), (8, 63), (11, 89), (13, 107), (14, 115), (16, 134), (21, 181),
                     (101, 1367), (204, 4217), (400, 14017), (509, 21583), (600, 28574), (703, 36581),
                     (801, 43491), (902, 48856), (1006, 51205), (1008, 51209), (1010, 51211), (1023, 51211)]
BASE_CHROMA_COUNT = 263

STD_LUT_FIXED = [
    ([(0, 32), (46, 32), (48, 33), (53, 33), (461, 522), (465, 533), (894, 959), (912, 959), (914, 960),
      (1023, 960)], [53, 465], 152),
    ([(0, 32), (87, 32), (89, 33), (94, 34), (501, 629), (510, 647), (906, 959), (920, 959), (922, 960),
      (1023, 960)], [94, 510], 157),
    ([(0, 32), (149, 32), (151, 33), (155, 33), (552, 726), (553, 727), (908, 959), (916, 959), (918, 960),
      (1023, 960)], [155, 553], 147),
]

HUE_CORNERS = [(0, 0.3), (60, 0.3), (90, 0.6), (150, 0.6), (180, 0.0), (210, 0.0), (280, 1.0), (320, 1.0),
               (359, 0.3175000000000001)]
HUE_COUNT = 72

CUBE_NODES = 12
CUBE_SCALE = 4
# (i2, i1, i0): outputs c = 0, 1, 2.
CUBE_FIXED = {
    (0, 0, 0): (-2, -2, -3), (0, 0, 1): (14, -2, -4), (0, 0, 2): (85, 6, 0), (0, 0, 3): (165, 36, 20),
    (0, 0, 11): (873, 127, 2), (0, 11, 0): (2, 722, 309), (0, 11, 11): (968, 971, -3),
    (11, 0, 0): (292, 2, 666), (11, 0, 11): (902, 8, 766), (11, 11, 0): (0, 807, 959),
    (11, 11, 11): (1022, 1022, 1022),
}
CUBE_DIAGONAL = [(-2, -2, -3), (21, 20, 25), (72, 76, 86), (151, 149, 167), (290, 288, 297), (428, 419, 411),
                 (579, 564, 543), (701, 686, 661), (794, 784, 775), (896, 888, 882), (982, 980, 973),
                 (1022, 1022, 1022)]
for _i, _v in enumerate(CUBE_DIAGONAL):
    CUBE_FIXED[(_i, _i, _i)] = _v
# Resampled points of the 32-node cube: lut3d[c][p][p][p] for c = 0, 1, 2.
CUBE_RESAMPLED = {15: (118, 115, 113), 16: (132, 129, 124)}
CUBE_MIN, CUBE_MAX = -20, 1022


# ---------------------------------------------------------------------------
# Monotone cubic through fixed knots.

def monotone_slopes(xs, ys):
    n = len(xs)
    h = [xs[k + 1] - xs[k] for k in range(n - 1)]
    s = [(ys[k + 1] - ys[k]) / h[k] for k in range(n - 1)]
    d = [0.0] * n
    d[0], d[-1] = s[0], s[-1]
    for k in range(1, n - 1):
        if s[k - 1] * s[k] <= 0:
            d[k] = 0.0
        else:  # weighted harmonic mean (Fritsch-Butland)
            w1, w2 = 2 * h[k] + h[k - 1], h[k] + 2 * h[k - 1]
            d[k] = (w1 + w2) / (w1 / s[k - 1] + w2 / s[k])
    for k in (0, n - 1):  # the ends: no overshoot
        sk = s[0] if k == 0 else s[-1]
        if d[k] * sk <= 0:
            d[k] = 0.0
        elif abs(d[k]) > 3 * abs(sk):
            d[k] = 3 * sk
    return d


def monotone_value(xs, ys, ds, x):
    k = max(i for i in range(len(xs) - 1) if xs[i] <= x)
    h = xs[k + 1] - xs[k]
    t = (x - xs[k]) / h
    h00, h10 = 2 * t ** 3 - 3 * t ** 2 + 1, t ** 3 - 2 * t ** 2 + t
    h01, h11 = -2 * t ** 3 + 3 * t ** 2, t ** 3 - t ** 2
    return h00 * ys[k] + h10 * h * ds[k] + h01 * ys[k + 1] + h11 * h * ds[k + 1]


def round_half_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def author_curve(fixed, gaps):
    """fixed: [(x, y)]; gaps: [(x_after, count, mode)]. Returns every knot."""
    xs = [float(x) for x, _ in fixed]
    ys = [float(y) for _, y in fixed]
    ds = monotone_slopes(xs, ys)
    at = {x: k for k, (x, _) in enumerate(fixed)}
    knots = list(fixed)
    for x_after, count, mode in gaps:
        k = at[x_after]
        a, b = fixed[k][0], fixed[k + 1][0]
        if mode == "pairs":  # pair starts spread evenly from the pair that ends at a
            a0 = a - 2
            step = (b - a0) / (count + 1)
            positions = []
            for j in range(1, count + 1):
                start = a0 + round(j * step)
                positions += [start, start + 2]
        else:
            step = (b - a) / (count + 1)
            positions = [a + round(j * step) for j in range(1, count + 1)]
        assert len(set(positions)) == len(positions) and all(a < p < b for p in positions), (x_after, positions)
        knots += [(p, round_half_away(monotone_value(xs, ys, ds, float(p)))) for p in positions]
    knots.sort()
    return knots


def spread_gaps(fixed, xs_with_gaps, total):
    """Spreads `total` knots over the gaps after the given x, by gap length."""
    lengths = []
    for x in xs_with_gaps:
        k = [p for p, _ in fixed].index(x)
        lengths.append(fixed[k + 1][0] - x)
    counts = [int(total * L / sum(lengths)) for L in lengths]
    order = sorted(range(len(lengths)), key=lambda i: -lengths[i])
    for i in range(total - sum(counts)):
        counts[order[i % len(order)]] += 1
    return [(x, c, "single") for x, c in zip(xs_with_gaps, counts)]


def hd_curve():
    knots = author_curve(HD_FIXED, HD_GAPS)
    assert len(knots) == HD_COUNT
    return knots


def base_chroma():
    fixed = BASE_CHROMA_FIXED
    gaps = spread_gaps(fixed, [21, 101, 204, 400, 509, 600, 703, 801, 902], BASE_CHROMA_COUNT - len(fixed))
    knots = author_curve(fixed, gaps)
    assert len(knots) == BASE_CHROMA_COUNT
    ys = [y for x, y in knots if x <= 1010]
    assert all(b > a for a, b in zip(ys, ys[1:])), "base_chroma must rise strictly"
    return knots


def std_lut():
    out = []
    for fixed, gap_xs, count in STD_LUT_FIXED:
        knots = author_curve(fixed, spread_gaps(fixed, gap_xs, count - len(fixed)))
        assert len(knots) == count
        out.append(knots)
    return out


def line_value(a, b, u):
    # The expansion's own interpolation, in the same order of operations.
    (xa, ya), (xb, yb) = a, b
    return ya + ((yb - ya) * (u - xa)) / (xb - xa)


def hue():
    corners = HUE_CORNERS
    segments = list(zip(corners, corners[1:]))
    extra = HUE_COUNT - len(corners)
    lengths = [b[0] - a[0] for a, b in segments]
    counts = [int(extra * L / sum(lengths)) for L in lengths]
    order = sorted(range(len(lengths)), key=lambda i: -lengths[i])
    for i in range(extra - sum(counts)):
        counts[order[i]] += 1
    knots = [corners[0]]
    for (a, b), count in zip(segments, counts):
        step = (b[0] - a[0]) / (count + 1)
        for j in range(1, count + 1):
            x = a[0] + round(j * step)
            knots.append((x, line_value((float(a[0]), a[1]), (float(b[0]), b[1]), float(x))))
        knots.append(b)
    assert len(knots) == HUE_COUNT and all(q[0] > p[0] for p, q in zip(knots, knots[1:]))
    return knots


# ---------------------------------------------------------------------------
# The colour grid.

def solve(a, b):
    """Gaussian elimination with partial pivoting; a is square."""
    n = len(a)
    m = [row[:] + [v] for row, v in zip(a, b)]
    for col in range(n):
        piv = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[piv] = m[piv], m[col]
        for r in range(col + 1, n):
            f = m[r][col] / m[col][col]
            for c in range(col, n + 1):
                m[r][c] -= f * m[col][c]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][c] * x[c] for c in range(r + 1, n))) / m[r][r]
    return x


def identity(node, c):
    return 1020.0 * node[2 - c] / (CUBE_NODES - 1)  # node is (i2, i1, i0); output c follows i_c


def spline_grid():
    points = sorted(CUBE_FIXED)
    n = len(points)
    dist = lambda p, q: math.sqrt(sum((a - b) ** 2 for a, b in zip(p, q)))
    size = n + 4
    a = [[0.0] * size for _ in range(size)]
    for i, p in enumerate(points):
        for j, q in enumerate(points):
            a[i][j] = dist(p, q)
        for k, v in enumerate((1.0,) + tuple(float(t) for t in p)):
            a[i][n + k] = v
            a[n + k][i] = v
    grid = {}
    for c in range(3):
        rhs = [CUBE_FIXED[p][c] - identity(p, c) for p in points] + [0.0] * 4
        coef = solve(a, rhs)
        for i2 in range(CUBE_NODES):
            for i1 in range(CUBE_NODES):
                for i0 in range(CUBE_NODES):
                    node = (i2, i1, i0)
                    s = sum(coef[j] * dist(node, q) for j, q in enumerate(points))
                    s += coef[n] + sum(coef[n + 1 + k] * node[k] for k in range(3))
                    grid.setdefault(node, [0.0, 0.0, 0.0])[c] = identity(node, c) + s
    return grid


def weight_rows(nodes):
    rows = []
    for i in range(32):
        step = 31 / (nodes - 1)
        t = i / step
        j = min(max(math.floor(t), 0), nodes - 2)
        f = t - j
        w = [0.0] * nodes
        parts = [f * f - 0.5 * f ** 3 - 0.5 * f, 1.5 * f ** 3 - 2.5 * f * f + 1, 2 * f * f - 1.5 * f ** 3 + 0.5 * f,
                 0.5 * f ** 3 - 0.5 * f * f]
        for k, wk in zip(range(j - 1, j + 3), parts):
            if k < 0:
                w[0] += 2 * wk
                w[1] -= wk
            elif k >= nodes:
                w[nodes - 1] += 2 * wk
                w[nodes - 2] -= wk
            else:
                w[k] += wk
        rows.append(w)
    return rows


def resampled_point(grid, rows, p, c):
    w = rows[p]
    return sum(w[a] * w[b] * w[d] * grid[(a, b, d)][c]
               for a in range(CUBE_NODES) for b in range(CUBE_NODES) for d in range(CUBE_NODES)
               if w[a] and w[b] and w[d])


def fit_centre(grid, rows):
    """Smallest change of the free nodes under rows 15 and 16 that puts both
    resampled centre points at the middle of their rounding interval."""
    ps = sorted(CUBE_RESAMPLED)
    block = sorted({(a, b, d) for p in ps for a in range(CUBE_NODES) for b in range(CUBE_NODES)
                    for d in range(CUBE_NODES) if rows[p][a] and rows[p][b] and rows[p][d]})
    free = [n for n in block if n not in CUBE_FIXED]
    A = [[rows[p][n[0]] * rows[p][n[1]] * rows[p][n[2]] for n in free] for p in ps]
    for c in range(3):
        r = [CUBE_RESAMPLED[p][c] * CUBE_SCALE - resampled_point(grid, rows, p, c) for p in ps]
        aat = [[sum(x * y for x, y in zip(A[i], A[j])) for j in range(len(ps))] for i in range(len(ps))]
        lam = solve(aat, r)
        for k, n in enumerate(free):
            grid[n][c] += sum(A[i][k] * lam[i] for i in range(len(ps)))


def expand_grid(values, rows):
    """lut3d[c][p2][p1][p0], as the program expands it."""
    N = CUBE_NODES
    V = lambda i2, i1, i0, c: values[((i2 * N + i1) * N + i0) * 3 + c]
    out = {}
    for c in range(3):
        A = [[[sum(rows[p0][i0] * V(i2, i1, i0, c) for i0 in range(N)) for p0 in range(32)] for i1 in range(N)]
             for i2 in range(N)]
        B = [[[sum(rows[p1][i1] * A[i2][i1][p0] for i1 in range(N)) for p0 in range(32)] for p1 in range(32)]
             for i2 in range(N)]
        for p2 in range(32):
            for p1 in range(32):
                for p0 in range(32):
                    s = sum(rows[p2][i2] * B[i2][p1][p0] for i2 in range(N)) / CUBE_SCALE
                    out[(c, p2, p1, p0)] = min(max(round_half_away(s), 0), 255)
    return out


def cube():
    rows = weight_rows(CUBE_NODES)
    grid = spline_grid()
    fit_centre(grid, rows)
    values = []
    for i2 in range(CUBE_NODES):
        for i1 in range(CUBE_NODES):
            for i0 in range(CUBE_NODES):
                for c in range(3):
                    v = round_half_away(grid[(i2, i1, i0)][c])
                    values.append(min(max(v, CUBE_MIN), CUBE_MAX))
    N = CUBE_NODES
    for node, want in CUBE_FIXED.items():
        i2, i1, i0 = node
        got = tuple(values[((i2 * N + i1) * N + i0) * 3 + c] for c in range(3))
        assert got == want, (node, got, want)
    lut = expand_grid(values, rows)
    for p, want in CUBE_RESAMPLED.items():
        got = tuple(lut[(c, p, p, p)] for c in range(3))
        assert got == want, (p, got, want)
    assert tuple(lut[(c, 0, 0, 31)] for c in range(3)) == (218, 32, 1)
    assert all(lut[(c, 0, 0, 0)] == 0 and lut[(c, 31, 31, 31)] == 255 for c in range(3))
    return values


# ---------------------------------------------------------------------------

def knots_record(n, integer, knots):
    return {"n": n, "integer": integer, "knots": [[x, y] for x, y in knots]}


def document():
    authored = {"hd_curve": hd_curve(), "base_chroma": base_chroma(), "hue": hue()}
    tables = {}
    for name, n, integer, knots in TABLES:
        tables[name] = knots_record(n, integer, knots if knots is not None else authored[name])
    lut = std_lut()
    colour = {
        "std_lut": [knots_record(1024, True, k) for k in lut],
        "lut8": [knots_record(256, True, [(0, 0), (255, 255)]) for _ in range(3)],
        "cube": {"nodes": CUBE_NODES, "scale": CUBE_SCALE, "values": cube()},
    }
    return {
        "schema": SCHEMA,
        "params": dict(PARAMS),
        "tables": tables,
        "constants": dict(CONSTANTS),
        "keys": KEYS,
        "scanner": SCANNER,
        "colour": colour,
        "provider": "ostrel",
    }


def main():
    text = json.dumps(document(), separators=(",", ":"), allow_nan=False)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "builtin_tables.json")
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
    print(f"{path}: {len(text)} bytes")


if __name__ == "__main__":
    main()
