#!/usr/bin/python3
"""The benchmark's real 9..16-bit images, made from the test data of Debian packages.

    /usr/bin/python3 bench/make_scans.py OUT_DIR

Writes one 16-bit PGM per image into OUT_DIR, and OUT_DIR/manifest.json, a list of what each PGM holds
(name, package, source file, bit depth, offset, what was cut). Deterministic: the same packages give
the same files. Needs Debian's python3-numpy, python3-pydicom, python3-nibabel, python3-dipy and
eso-midas-testdata; an image whose package or reader is missing is left out and said in the manifest.

Bit depth and maxval: DICOM images keep their stored bits (a 12-bit CT is maxval 4095); NIfTI volumes
and FITS frames, which declare no such depth, get the smallest depth that holds their samples. Signed
samples are offset to unsigned: DICOM's by half their stored range (as a signed image is coded), the
others only when they hold negative values. Volumes give a few neighbouring slices, stacked into one
image top to bottom; the large echelle frame is cut to its centre.
"""

import json
import os
import sys

import numpy as np

PYDICOM = "/usr/lib/python3/dist-packages/pydicom/data/test_files/"
NIBABEL = "/usr/lib/python3/dist-packages/nibabel/"
DIPY = "/usr/lib/python3/dist-packages/dipy/data/files/"
MIDAS = "/usr/lib/eso-midas/22FEB/test/prim/"


def dicom(path):
    """(samples as stored, stored bits, signed) of a DICOM file's single frame."""
    import pydicom

    data = pydicom.dcmread(path)
    return data.pixel_array, int(data.BitsStored), int(data.PixelRepresentation) == 1


def nifti_slices(path, first, count):
    """Slices first..first+count-1 of the volume's first time point, stacked top to bottom."""
    import nibabel

    volume = np.asanyarray(nibabel.load(path).dataobj)
    while volume.ndim > 3:
        volume = volume[..., 0]
    # NIfTI's first axis is x: a slice's rows are its second axis.
    return np.concatenate([volume[:, :, z].T for z in range(first, first + count)])


def fits(path):
    """The primary image of a FITS file as physical values (BZERO + BSCALE x stored)."""
    with open(path, "rb") as f:
        data = f.read()
    cards, offset = {}, 0
    while True:
        card = data[offset : offset + 80].decode("ascii")
        offset += 80
        key = card[:8].strip()
        if key == "END":
            break
        if card[8:10] == "= ":
            cards[key] = card[10:].split("/")[0].strip()
    offset = -(-offset // 2880) * 2880
    bits, width, height = int(cards["BITPIX"]), int(cards["NAXIS1"]), int(cards["NAXIS2"])
    if bits != 16:
        raise ValueError("BITPIX %d: not 16-bit integers" % bits)
    stored = np.frombuffer(data, ">i2", width * height, offset).reshape(height, width).astype(np.int64)
    if float(cards.get("BSCALE", "1")) != 1.0:
        raise ValueError("BSCALE is not 1")
    return stored + int(float(cards.get("BZERO", "0")))


def centre(image, width, height):
    top, left = (image.shape[0] - height) // 2, (image.shape[1] - width) // 2
    return image[top : top + height, left : left + width]


def unsigned(samples, bits=None, signed=False):
    """(samples as 0..maxval, bits, offset): DICOM's stored bits and offset, or the least depth that fits."""
    samples = np.asarray(samples, np.int64)
    if bits is not None:
        offset = 1 << (bits - 1) if signed else 0
    else:
        offset = 0
        if samples.min() < 0:
            bits = max(9, int(samples.max() - samples.min()).bit_length())
            offset = 1 << (bits - 1)
            while samples.min() + offset < 0 or samples.max() + offset >= 1 << bits:
                bits += 1
                offset = 1 << (bits - 1)
        else:
            bits = max(9, int(samples.max()).bit_length())
    samples = samples + offset
    if samples.min() < 0 or samples.max() >= 1 << bits:
        raise ValueError("samples outside %d bits after the offset %d" % (bits, offset))
    return samples, bits, offset


SOURCES = [
    # name, package, source file, reader returning (samples, bits or None, signed), what was cut
    ("ct_small", "python3-pydicom", PYDICOM + "CT_small.dcm", dicom, "whole"),
    ("ct_head_j2k", "python3-pydicom", PYDICOM + "J2K_pixelrep_mismatch.dcm", dicom,
     "whole (stored as JPEG 2000 in the file)"),
    ("mr_mip_j2k", "python3-nibabel", NIBABEL + "nicom/tests/data/slicethickness_empty_string.dcm",
     dicom, "whole (a maximum intensity projection, stored as JPEG 2000 in the file)"),
    ("mr_diffusion_mosaic", "python3-nibabel", NIBABEL + "tests/data/0.dcm", dicom,
     "whole (a mosaic of slices)"),
    ("fmri_example4d", "python3-nibabel", NIBABEL + "tests/data/example4d.nii.gz",
     lambda p: (nifti_slices(p, 10, 4), None, False), "slices 10..13 of the first volume"),
    ("dmri_s0", "python3-dipy", DIPY + "S0_10slices.nii.gz",
     lambda p: (nifti_slices(p, 3, 4), None, False), "slices 3..6"),
    ("echelle_thar", "eso-midas-testdata", MIDAS + "thar5s.fit",
     lambda p: (centre(fits(p), 2048, 1536), None, False), "the centre 2048 x 1536 of 4007 x 2671"),
    ("plate_scan", "eso-midas-testdata", MIDAS + "wcstest.mt", lambda p: (fits(p), None, False), "whole"),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_scans.py OUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    manifest = []
    for name, package, source, read, cut in SOURCES:
        entry = dict(name=name, package=package, source=source, cut=cut)
        try:
            samples, bits, signed = read(source)
            samples, bits, offset = unsigned(samples, bits, signed)
        except Exception as error:  # a missing package or reader: the image is left out, and said
            entry["skipped"] = "%s: %s" % (type(error).__name__, error)
            manifest.append(entry)
            continue
        height, width = samples.shape
        path = os.path.join(out, name + ".pgm")
        with open(path, "wb") as f:
            f.write(b"P5\n%d %d\n%d\n" % (width, height, (1 << bits) - 1))
            f.write(samples.astype(">u2").tobytes())
        entry.update(file=path, width=width, height=height, bits=bits, offset=offset)
        manifest.append(entry)
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
