#!/usr/bin/env python3
# Writes the Legacy tables' records in their array form from the field
# order and the built-in values they are declared with, transcribed below by
# hand, so that the fixtures do not come from the writer under test:
#   bundle-numbered-array.json   a whole bundle, every value distinct, array
#                                form at every level
#   bundle-numbered-object.json  the same values in object form
#   *-builtin-array.json         Constants, Params (curves left empty),
#                                KeyWidths and Scanner with built-in values
# Run from this folder; the output is checked in.
import json

# Each record's fields in declaration order (the order of its array form):
# (key, kind[, built-in value]). Kinds: "int", "float", "str", "int[N]" and
# "float[N]" (exactly N values), "int[]", "float[]" and deeper "[]" (lists
# of any length), or the name of a nested record.
RECORDS = {
    "Bundle": [
        ("schema", "str"),
        ("provider", "str"),
        ("params", "Params"),
        ("constants", "Constants"),
        ("colour", "ColourRaw"),
        ("keys", "KeyWidths"),
        ("scanner", "Scanner"),
        ("faces", "FacesRaw"),
    ],
    "Params": [
        ("bin_scale", "int[2]", [512, 512]),
        ("pct_lo", "int", 1),
        ("pct_lo3", "int", 3),
        ("pct_hi", "int", 99),
        ("pct_hi3", "int", 97),
        ("tone_cap", "int", 80),
        ("del_cap", "int", 97),
        ("del_chroma_bright", "int", 100),
        ("del_chroma_dark", "int", 50),
        ("grow_bright", "int", 80),
        ("grow_dark", "int", 40),
        ("del_level_bright", "int", 200),
        ("del_level_dark", "int", 100),
        ("trust_offset", "int[2]", [10, 50]),
        ("slope_max", "int", 1126),
        ("slope_min", "int", 922),
        ("aim", "int", 450),
        ("aim_sub", "int", 512),
        ("one_d", "int", 512),
        ("hd_offset", "int", 128),
        ("margin_x", "int", 5),
        ("margin_y", "int", 5),
        ("kind_gains", "int[3]", [1181, 1024, 968]),
        ("default_base", "int[3]", [130, 350, 423]),
        ("frame_count_factor", "int[]"),
        ("hd_curve", "int[]"),
        ("contrast_ct", "int[]"),
        ("occ2", "int[]"),
        ("pair_weight", "int[]"),
        ("trust", "int[]"),
        ("chroma_t2", "int[]"),
        ("grow_t3", "int[]"),
        ("occ", "int[]"),
        ("pos", "int[]"),
        ("base_chroma", "int[]"),
        ("hue", "float[]"),
        ("chroma_w", "int[]"),
        ("conf_a", "float[]"),
        ("conf_b", "float[]"),
        ("conf_c", "float[]"),
        ("level_lv", "int[]"),
        ("thin_q", "int[]"),
        ("spread_cw", "int[]"),
        ("cluster_r7", "int[]"),
        ("similar_t", "float[]"),
        ("rp_matrices", "float[][][]"),
        ("skin_map", "int[][]"),
    ],
    "ColourRaw": [
        ("std_lut", "int[][]"),
        ("lut3d", "int[][][][]"),
        ("lut8", "int[][]"),
    ],
    "KeyWidths": [
        ("w1", "int[3]", [15, 15, 15]),
        ("w2", "int[3]", [8, 8, 8]),
    ],
    "Scanner": [
        ("velket_gains", "int[3]", [738, 1024, 717]),
    ],
    "FacesRaw": [
        ("templates_10", "int[][][]"),
        ("templates_20", "int[][][]"),
    ],
    "Constants": [
        ("base_colour", "KBaseColour"),
        ("colour_adj", "KColourAdj"),
        ("contrast", "KContrast"),
        ("brightness", "KBright"),
        ("final_lut", "KFinalLut"),
        ("grad", "KGrad"),
        ("grey", "KGrey"),
        ("hd", "KHd"),
        ("hue", "KHue"),
        ("image_stats", "KImageStats"),
        ("keys", "KKeys"),
        ("key_level", "KKeyLevel"),
        ("regression", "KRegression"),
        ("density_lut", "KDensityLut"),
        ("matrix1", "KMatrix1"),
        ("tone", "KTone"),
        ("out", "KOut"),
        ("pool", "KPool"),
        ("similar", "KSimilar"),
        ("similar_colour", "KSimilarColour"),
        ("thin", "KThin"),
        ("wedge", "KWedge"),
        ("subject", "KSubject"),
        ("face", "KFace"),
        ("faces", "KFaces"),
    ],
    "KBaseColour": [
        ("mean_max", "int", 1023),
        ("offset", "int", 10404),
    ],
    "KColourAdj": [
        ("deg", "float", -57.29577951471995),
        ("hue_centre", "int", 180),
        ("hue_max", "int", 359),
        ("rev_scale", "float", -0.01),
    ],
    "KContrast": [
        ("base", "int", 300),
        ("slope", "int", 20),
        ("unit", "int", 1000),
    ],
    "KBright": [
        ("area_div", "int[2]", [5, 4]),
        ("cell_occ_max", "int", 1023),
        ("cell_occ_scale", "int", 10000),
        ("cell_weight_div", "int", 10),
        ("cells", "int", 8),
        ("edge_scale", "int", 10),
        ("flat_range", "int[2]", [51, 50]),
        ("fractions", "float[4]", [-0.9, -0.7, -0.3, -0.1]),
        ("grow_level", "int[2]", [1501, 1499]),
        ("level_scale", "int", 3000),
        ("pair_threshold", "int", 19),
        ("pos_max", "int", 99),
        ("q_milli", "int", 1000),
        ("q_shift", "int", 9),
        ("skin", "KBrightSkin"),
    ],
    "KBrightSkin": [
        ("rg_lo", "int", 49),
        ("rg_hi", "int", 251),
        ("gb_abs", "int", 101),
    ],
    "KFinalLut": [
        ("base", "int", 102400),
        ("max_frames", "int", 31),
        ("mode2_offsets", "int[3]", [135, 0, -80]),
        ("mode3_offsets", "int[3]", [203, 0, -80]),
        ("pct", "int", 100),
        ("pedestal", "int", 512),
        ("unit", "int", 1024),
    ],
    "KGrad": [
        ("balance_step", "float", 0.02),
        ("pivots", "int[3]", [339, 450, 526]),
        ("presets", "int[5]", [0, -2, -3, 3, -4]),
        ("step", "float", 0.05),
    ],
    "KGrey": [
        ("base_mix", "float", 0.3),
        ("cyclic_num", "float", 3072.0),
        ("cyclic_one", "float", 1.0),
        ("cyclic_two", "float", -2.0),
        ("mean_mix", "float", -0.7),
        ("min_weight", "int", 1),
        ("occ_max", "int", 255),
        ("occ_overflow", "int", 214741),
        ("occ_scale", "int", 10000),
        ("phi_div", "int", 10),
        ("trust_den", "int", 3),
        ("trust_full", "int", 100),
        ("trust_max", "int", 299),
        ("trust_scale", "float", 0.01),
        ("unit_slope", "int", 1024),
    ],
    "KHd": [
        ("disabled", "int", 4095),
        ("factors", "float[4]", [0.0, 0.5, 1.0, 2.0]),
        ("round", "float", -0.5),
    ],
    "KHue": [
        ("chroma_max", "int", 137),
        ("cos30_q10", "int", 887),
        ("half_q10", "int", 512),
        ("round", "float", 0.5),
        ("scale", "float", 100.0),
        ("tan30_q10", "int", 591),
    ],
    "KImageStats": [
        ("milli", "int", 1000),
    ],
    "KKeys": [
        ("scale", "int[2]", [10000, 4296]),
    ],
    "KKeyLevel": [
        ("div", "int", 10),
        ("koff_scale", "int", 3000),
        ("max", "int", 299),
        ("milli", "int", 1000),
    ],
    "KRegression": [
        ("adj_div", "int", 10),
        ("adj_mean_max", "int", 256),
        ("adj_span", "int[2]", [256, 460]),
        ("bias", "KRegressionBias"),
        ("coef", "float[22]"),
        ("intercept", "float", 11.81857961),
        ("offset", "int", 38),
        ("scale", "float", -4.0448),
    ],
    "KRegressionBias": [
        ("edge", "int", -10),
        ("cap", "int", 10),
        ("div1", "int", 4),
        ("div2", "int", 3),
    ],
    "KDensityLut": [
        ("fixed_corr", "int", 595),
    ],
    "KMatrix1": [
        ("int_scale", "int", 100000),
        ("round", "float", 0.5),
    ],
    "KTone": [
        ("blend", "float[2]", [1.0, 2.0]),
        ("blue_ramp", "float[2]", [5.0, 0.2]),
        ("c_max", "int", 199),
        ("cap", "float[2]", [150.0, 200.0]),
        ("cos30", "float", 0.866025404),
        ("cos_bins", "int", 200),
        ("cos_pct", "int", 3),
        ("cos_scale", "float", 100.0),
        ("count_ramp", "float[3]", [6.0, 11.0, 0.2]),
        ("dir_ramp", "float[4]", [6.0, 11.0, 0.1, 10.0]),
        ("half", "float", 0.5),
        ("hl_level", "int", 2159),
        ("min_r", "float", 0.0001),
        ("r_max", "int", 299),
        ("round", "float", -0.5),
        ("sig_flat", "int", 200),
        ("sig_full", "int", 100),
        ("test_level", "int", 1000),
        ("w1", "KToneSurface"),
        ("w1_alt", "KToneSurface"),
        ("w2", "KToneSurface"),
        ("w2_alt", "KToneSurface"),
    ],
    "KToneSurface": [
        ("r0", "int"),
        ("c0", "int"),
        ("kr", "float"),
        ("kc", "float"),
        ("half", "float"),
    ],
    "KOut": [
        ("lut3d_shift", "int", 5),
        ("lut5_max", "int", 991),
        ("std_clamp", "int[2]", [32, 960]),
    ],
    "KPool": [
        ("cos30", "float", 0.866025404),
        ("edge_den", "int", 10),
        ("edge_num", "int", 18),
        ("flat_den", "int", 10),
        ("flat_num", "int", 2),
        ("half", "float", 0.5),
        ("half_bias", "float", -1.0),
        ("npos_scale", "int", 1024),
        ("round", "float", -0.5),
        ("weight_max_index", "int", 1023),
    ],
    "KSimilar": [
        ("bin_div", "int", 8),
        ("bins", "int", 128),
        ("max", "int", 100),
        ("norm", "int", 512),
        ("own_weight", "int", 100),
        ("span", "int", 3),
    ],
    "KSimilarColour": [
        ("max", "int", 127),
        ("mean_div", "int", 2),
    ],
    "KThin": [
        ("factors", "int[4]", [1, 2, 4, 6]),
        ("limits", "int[3]", [101, 201, 401]),
    ],
    "KWedge": [
        ("angle_scale", "float", 10000.0),
        ("band_hi", "int", -60),
        ("band_lo", "int", -90),
        ("band_width", "float", 0.03333333333333333),
        ("clamp_angles", "float[3]", [1.553343, 1.5707963, 1.5882496]),
        ("conf_scale", "float", 100.0),
        ("half_angle", "float", 0.5235987),
        ("level_max", "int", 511),
        ("pct", "float", -100.0),
        ("pct_max", "int", 99),
        ("pi", "float", 3.1415926535),
        ("r7_scale", "float", -0.01),
        ("rad_to_deg", "float", 57.29577951471995),
        ("right_angle", "int", 15708),
        ("s_scale", "float", 0.0001),
        ("std_max", "int", 255),
        ("tan_scale", "float", 8192.0),
        ("two_pi", "float", 6.283185307),
    ],
    "KSubject": [
        ("origin_offset", "int", 3),
        ("thumb_max", "int", 55),
        ("norm", "int[3]", [800, 10, 103]),
        ("norm_max", "int", 1023),
        ("map_size", "int", 64),
        ("map_div", "int", 4),
        ("map_origin", "int[2]", [25, 31]),
        ("map_min", "int", 1),
        ("cand_pct", "int", 6),
        ("mean_div", "int", 3),
        ("hue_coef", "int[3]", [60, -28, -32]),
        ("hue_div", "int", 60),
        ("hist_bin", "int", 2),
        ("hist_pad", "int", 3),
        ("hist_origin", "int", 1),
        ("hist_sigma", "float", -2.0),
        ("peak_pct", "int", 6),
        ("hue_window", "int[3]", [16, 40, 92]),
        ("grad_zero", "float", 0.0),
        ("grad_scale", "float", 0.001),
        ("grad_unit", "float", -1.0),
        ("grad_sigma", "float", 1000.0),
        ("grad_min", "int", 1),
        ("piece_min", "int", 3),
        ("labels_max", "int", 128),
        ("records_cap", "int", 128),
        ("rects_max", "int", 127),
        ("crop_pad", "int", 2),
        ("solid_max", "int", 17),
        ("hole_elong", "int", 18),
        ("erode_step", "int", 2),
        ("erode_area", "int", 4),
        ("rect_square", "int", 19),
        ("passes", "int", 2),
        ("cover_min", "int", 20),
        ("cover_pct", "int", 44),
        ("bay_limit", "int", 18),
        ("records_max", "int", 100),
        ("score_default", "int", 10),
    ],
    "KFace": [
        ("score_min", "int", 20),
        ("score_max", "int", 100),
        ("weight", "float[3]", [0.5, -0.375, 6.25]),
        ("kept_pct", "int", 3),
        ("scale_floor", "int", 100),
        ("weight_max", "int", 100),
        ("frac_scale", "int", 1000),
    ],
    "KFaces": [
        ("blur", "int[2]", [5, 3]),
        ("box_round", "float", -0.5),
        ("dist_full", "int", 5000),
        ("dist_init", "int", 2147483647),
        ("dist_max", "int", 22000),
        ("dist_mid", "int", 10000),
        ("inset", "float", 0.2),
        ("norm_floor", "int", 350),
        ("norm_floor_pct", "float[2]", [100.0, 80.0]),
        ("norm_levels", "int[3]", [356, 650, 779]),
        ("norm_tail_div", "int", 200),
        ("passes", "int", 2),
        ("peak_max", "int", 83),
        ("peak_min", "int", 9),
        ("pow", "float", 2.0),
        ("ramp1", "float[2]", [0.012, 160.0]),
        ("ramp2", "float[2]", [-0.00167, -56.7]),
        ("ramp2_floor", "float", 20.0),
        ("reduced", "int[2]", [20, 10]),
        ("score_busy", "int", 4),
        ("score_flat", "int", 1),
        ("score_full", "int", 100),
        ("score_initial", "int", 10),
        ("score_min", "int", 20),
        ("small_scale", "float", 1.21),
        ("small_size", "int", 20),
        ("smooth_half", "int", 2),
        ("spread_min_init", "int", 4000),
        ("spread_scale", "float", 0.0014285714285714286),
        ("texture_max", "int", 55),
        ("texture_min", "int", 11),
        ("tolerance_scale", "float", 60.0),
    ],
}

# Built-in values that the tables above do not hold in one cell.
SURFACES = {  # KTone's four KToneSurface fields: r0, c0, kr, kc, half
    "w1": [80, 170, 0.0125, 0.03333333333333333, 0.5],
    "w1_alt": [60, 150, 0.016666666666666666, 0.02, 0.5],
    "w2": [80, 140, 0.0125, 0.016666666666666666, 0.5],
    "w2_alt": [60, 120, 0.016666666666666666, 0.02, 0.5],
}
COEF = [0.2123048, -1.50131492, -0.72010827, 1.43255813, -0.59450557, 0.0, 0.0, -1.06525749,
        -0.13738388, 0.0, 0.0, 0.00881989, 0.0250282, 0.0, 0.0, 0.5670157, 0.0, 0.0976694, 0.0,
        0.56503009, 0.0, 0.09438178]


def diagonal(d, other):
    return [[d if r == c else other for c in range(3)] for r in range(3)]


RP_MATRICES = [diagonal(1.1, -0.05), diagonal(1.2, -0.1), diagonal(1.3, -0.15)]


class Numbers:
    """Gives every leaf its own value, so that no two fields read alike."""

    def __init__(self):
        self.next = 1

    def take(self, kind):
        n = self.next
        self.next += 1
        if kind == "int":
            return n
        if kind == "float":
            return n + 0.5
        return f"text-{n}"


def numbered(kind, numbers, as_array):
    if kind in RECORDS:
        values = [(key, numbered(k, numbers, as_array)) for key, k, *_ in RECORDS[kind]]
        return [v for _, v in values] if as_array else dict(values)
    if "[" not in kind:
        return numbers.take(kind)
    base, _, rest = kind.partition("[")
    if rest.startswith("]"):  # a list: two elements
        inner = base + kind[len(base) + 2:]
        return [numbered(inner, numbers, as_array) for _ in range(2)]
    count = int(rest.rstrip("]"))
    return [numbers.take(base) for _ in range(count)]


def builtin(record):
    out = []
    for key, kind, *value in RECORDS[record]:
        if value:
            out.append(value[0])
        elif kind == "KToneSurface":
            out.append(SURFACES[key])
        elif record == "KRegression" and key == "coef":
            out.append(COEF)
        elif record == "Params" and key == "rp_matrices":
            out.append(RP_MATRICES)
        elif kind in RECORDS:
            out.append(builtin(kind))
        elif kind.endswith("[]"):
            out.append([])  # the curves and the skin map: empty here
        else:
            raise ValueError(f"{record}.{key} has no built-in value")
    return out


def write(name, value):
    with open(name, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1)
        f.write("\n")


def main():
    # The two forms take their numbers in the same order, so they agree.
    write("bundle-numbered-array.json", numbered("Bundle", Numbers(), True))
    write("bundle-numbered-object.json", numbered("Bundle", Numbers(), False))
    write("constants-builtin-array.json", builtin("Constants"))
    write("params-builtin-array.json", builtin("Params"))
    write("key-widths-builtin-array.json", builtin("KeyWidths"))
    write("scanner-builtin-array.json", builtin("Scanner"))


if __name__ == "__main__":
    main()
