#!/usr/bin/env python3
# Writes session.json (every member of a roll's record, in its file form)
# and session-lenient.json (the same record as an older or damaged writer
# might have left it). Run from this folder; the output is checked in.
import copy
import json


def levels(black, white, gamma, crossover):
    return {"black": black, "white": white, "gamma": gamma, "crossover": crossover}


NEUTRAL = levels(0.0, 255.0, 1.0, 0.0)


def correction(c, m, y, d, contrast):
    return {"c": c, "m": m, "y": y, "d": d, "contrast": contrast}


def defect(remove, mask, preset):
    return {"remove": remove, "mask": mask, "preset": preset}


def info(full):
    opt = (lambda v: v) if full else (lambda v: None)
    return {
        "step": 4, "thumb": [160, 107], "origin": [-3, 12],
        "candidates": opt(31), "cleaned": opt(27), "peaks": opt(9), "kept_peaks": opt(4),
        "hist_size": opt([64, 48]), "threshold": opt(118), "pieces": opt(6), "tolerance": opt(-2),
        "rectangles": opt(5), "kept_rectangles": opt(2), "wide_h": 640,
        "note": opt("merged two pieces \"left\"/right\tof centre"),
    }


def diag(seed, with_face):
    t = lambda a: [a, -a * 2, a * 3]
    subject = {
        "count": 2 if with_face else 0,
        "records": [
            {"x0": 10, "y0": 20, "x1": 110, "y1": 220, "score": 900, "label": 1},
            {"x0": -5, "y0": 0, "x1": 2147483647, "y1": -2147483648, "score": 12, "label": 2},
        ] if with_face else [],
        "score_source": "port" if with_face else "none",
        "mask_pixels": 18446744073709551615 if with_face else 0,
        "print_w": 1800, "print_h": 1200, "cx": 900, "cy": -600,
        "info": info(with_face),
        "face": {
            "records": [
                {"index": 0, "count": 3, "score": 77, "weight": 12, "fraction": 250},
                {"index": 1, "count": 1, "score": -4, "weight": 0, "fraction": 1000},
            ],
            "restored": 2, "grid_pixels": 4096, "kept_for_weights": -9223372036854775808, "mean_luma": 131,
        } if with_face else None,
    }
    return {
        "w": 3000 + seed, "h": 2000, "n": 5999999, "slot_a_lo": t(1), "slot_a_hi": t(2),
        "slot_d_lo": t(3), "slot_d_hi": t(4), "mean": t(5), "base_coloured": 12, "seeds": 0,
        "coloured": 98000, "window": 31, "raw_slope": t(6), "raw_offset": t(7), "cast": t(8),
        "al": t(9), "sl": t(10), "features": [i * (-1) ** i for i in range(22)],
        "corr_raw": -17, "g_raw": 2147483647, "subject": subject,
    }


def frame_decisions(index, with_face):
    return {
        "index": index, "x0": 1000 + 6000 * index, "x1": 6800 + 6000 * index, "exclusion": 255 if index else 0,
        "slope": [1024, 1010, 998], "offset": [-12, 0, 40], "v": [3, 2, 1], "a0": -7, "g": 256,
        "aim": 118, "latd": 4, "corr": -2147483648, "diag": diag(index, with_face),
    }


full_frame = {
    "center_x": 3903.5, "x_start": 1000, "x_end": 6807, "name": "Grandmother's garden / üß",
    "calibrated": True, "rotation": 3, "flip_h": True, "flip_v": False,
    "master": levels(2.0, 250.5, 1.1, 0.25), "r": levels(1.0, 240.0, 0.9, -0.5),
    "g": NEUTRAL, "b": levels(0.0, 255.0, 1.0, 3.0),
    "correction": correction(0.1, -0.2, 0.03, 0.5, 1.25), "method": "legacy",
    "dust": defect(True, True, 2), "scratch": defect(False, False, 3), "infrared": defect(True, False, 0),
    "orientation_class": 1, "orientation_confidence": 0.87, "orientation_manual": True,
    "orientation_crop_hash": 18446744073709551615, "steps_off": 1, "colour_edited": True,
    "elements": [
        {"seq": 3, "set": "flip_h"},
        {"seq": 4, "off": True, "set": {"turn": 3}},
        {"seq": 5, "set": {"levels": [levels(2.0, 250.5, 1.1, 0.25), levels(1.0, 240.0, 0.9, -0.5),
                                      NEUTRAL, levels(0.0, 255.0, 1.0, 3.0)]}},
        {"seq": 6, "set": {"density": -0.0}},
        {"seq": 7, "set": {"cyan": 0.1}},
        {"seq": 8, "set": {"magenta": -0.2}},
        {"seq": 9, "set": {"yellow": 0.03}},
        {"seq": 10, "set": {"grade": 1.25}},
        {"seq": 11, "off": True, "set": "flip_v"},
    ],
}

plain_frame = {
    "center_x": 9910.0, "x_start": 7010, "x_end": 12810, "name": "", "calibrated": False,
    "rotation": 0, "flip_h": False, "flip_v": False,
    "master": NEUTRAL, "r": NEUTRAL, "g": NEUTRAL, "b": NEUTRAL, "correction": correction(0.0, 0.0, 0.0, 0.0, 1.0),
    "dust": defect(True, False, 1), "scratch": defect(True, False, 3), "infrared": defect(True, False, 1),
    "orientation_class": 0, "orientation_confidence": 0.0, "orientation_manual": False, "orientation_crop_hash": 0,
}

session = {
    "version": 1,
    "scan": {
        "datetime": "2026-05-04T21:49:03Z", "name": "Lakes, day 2", "twin_check": "A-0417",
        "scanner_uuid": "0000BEEF-12345678-9ABCDEF0", "scanner_model": "Velket 135",
        "machine_id": "5c3a91f0", "frontier_px": 4294967295, "trimmed": True, "compacted": True,
        "frame_count": 2, "pedestal": 0.041015625, "trichrome": True, "capture_mode": "negative-hdr",
        "hdr_ratio": [3.5, 2.25, 4.0], "infrared": True, "base_level": 0.82, "roll_base": [212.5, 140.25, 96.0],
    },
    "film": {
        "id": "", "manufacturer": "", "series": "Auto", "speed_design": "", "speed_shot": "", "developer": "",
        "notes": "line one\nline two", "process": "bw-reversal", "pulse_us": [1200, 900, 4294967295, 0],
        "backlight_r": 0.95, "backlight_g": 1.0, "backlight_b": 1.5, "trichrome": False, "zero_gain_mdb": 2500,
        "auto_base": {"read_as": "colour negative", "density": [0.21, 0.55, 0.8], "from_edge_mm": 6.5,
                      "blank_film": True},
    },
    "colour": {
        "invert": False, "master": levels(3.0, 251.0, 1.05, 0.0), "r": NEUTRAL, "g": levels(0.0, 255.0, 0.95, 1.5),
        "b": NEUTRAL, "correction": correction(-0.05, 0.0, 0.0, 0.125, 0.8), "method": "legacy",
    },
    "frames": [full_frame, plain_frame],
    "deleted_frames": [1200.5, 3400.0],
    "heal_spots": [
        {"x": 4100.25, "y": 512.0, "r": 6.5, "dx": -14.0, "dy": 3.0, "seq": 12, "off": True},
        {"x": 10020.0, "y": 77.5, "r": 3.0, "dx": 0.0, "dy": 0.0},
    ],
    "edit_seq": 12,
    "export": {
        "format": "jpeg", "resolution": "half", "exif_make": "Leica", "exif_model": "M6", "exif_lens": "35mm f/2",
        "exif_date": "2026:05:04 12:00:00", "exif_artist": "Ana \"Nan\" Ruiz", "exif_copyright": "© 2026",
        "exif_description": "", "out_dir": "/home/ana/Pictures/export",
    },
    "dust": defect(False, True, 0),
    "scratch": defect(True, False, 3),
    "orientation": {"auto_rotate": False},
    "aspect": {"ratio_w": 16, "ratio_h": 9},
    "aspect_auto": True,
    "legacy": {
        "schema": "ostrel-legacy/2", "reference": [0.123456789012, -1.5, 0.00025],
        "mapping_offset": [-3, 0, 7], "base": [812, 640, 402], "base_path": "mapping anchor (roll base)",
        "base_conditioned": [800, 650, 400], "gains": [1024, 1100, 1300], "slope_min": -256, "slope_max": 2048,
        "frame_count_factor": 12, "hd_enabled": True, "hd_shift": -3,
        "frames": [frame_decisions(0, True), frame_decisions(1, False)],
    },
}


def dump(record, name):
    with open(name, "w", encoding="utf-8") as f:
        f.write(json.dumps(record, indent=2, ensure_ascii=False))


dump(session, "session.json")

# The same record as the reader must also take it: history entries that do
# not convert (dropped), unknown keys at every level, the old names of the
# defect keys, integers where floats are stored, keys out of order, and a
# frame method that names no method (read as none).
lenient = copy.deepcopy(session)
elements = lenient["frames"][0]["elements"]
elements.insert(1, {"seq": 40, "set": {"turn": 9000}})
elements.insert(2, 7)
elements.insert(3, {"set": "flip_h"})
elements.insert(4, {"seq": -1, "set": "flip_v"})
elements.insert(5, [41, False])
elements.insert(6, {"seq": 42, "set": "rotate"})
lenient["frames"][0]["elements"] = elements
lenient["frames"][1]["method"] = "Legacy"
lenient["frames"][1]["notes_from_tomorrow"] = {"nested": [1, {"x": None}]}
lenient["frames"][1]["center_x"] = 9910
lenient["frames"][1]["dust"] = {"dust_remove": True, "dust_mask": False, "preset": 1}
lenient["scan"]["future_key"] = [True, "x"]
lenient["film"] = dict(reversed(list(lenient["film"].items())))
lenient["legacy"]["frames"][0]["diag"]["subject"]["face"]["unknown"] = 5
lenient["deleted_frames"] = [1200.5, 3400]
lenient["unknown_top"] = None
dump(lenient, "session-lenient.json")
