#!/usr/bin/python3
"""Writes the golden outputs of the network tests (tests/nn/fixtures/).

    /usr/bin/python3 tools/make_nn_fixtures.py [--shared DIR] [--out DIR]

Runs tools/nn_reference.py, the numpy forward pass of the generated tables,
on the shared test photos and stores small samples of its outputs. The
photos themselves stay in the shared test data; the C++ tests decode and
reduce them with the same integer arithmetic (tools/test_images.py) and so
feed the runtime the same input bytes.

Files written (all .npy, little-endian):
  person_<photo>_<square|wide>.npy       mask sampled at every 5th row and column, float32
  person_<photo>_<square|wide>_bits.npy  full mask > 0.5, np.packbits row-major, uint8
  face_<photo>.npy                       896 x 5 float32: score logit, r0, r1, r2, r3
  depth_ref.npy                          depth of fastdepth_ref/rgb.npy, every 5th row and column
  detector_<photo>.npy                   the detector's 90 head channels at every 5th row and column
                                         of its grid, float32
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nn_reference  # noqa: E402
import test_images  # noqa: E402

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE_STEP = 5  # odd, so samples fall on every phase of the 2x upsamplings

PERSON_PHOTOS = {
    "p01": "p01_two_people_room_1920x1080.png",
    "p02": "p02_woman_outdoor_1920x1080.png",
    "p09": "p09_astronaut_portrait_512.png",
}
PERSON_SIZES = {"square": ("PersonSquare", 256, 256), "wide": ("PersonWide", 256, 144)}
FACE_PHOTOS = {"p09": "p09_astronaut_portrait_512.png"}

PERSON_SCALE = np.float32(0.003921569)
FACE_SCALE = np.float32(0.007843138)


def save(out_dir, name, array):
    np.save(os.path.join(out_dir, name), np.ascontiguousarray(array))
    print("  %s %s %s" % (name, array.dtype, array.shape))


def person_fixtures(shared, out_dir):
    for size_name, (model_name, width, height) in PERSON_SIZES.items():
        model = nn_reference.load_model(model_name)
        for key, photo in PERSON_PHOTOS.items():
            pixels = test_images.read_png(os.path.join(shared, "testdata", "people", photo))
            image = test_images.reduce_image(pixels, width, height)
            (mask,) = model.run(image.astype(np.float32) * PERSON_SCALE)
            mask = mask[:, :, 0]
            stem = "person_%s_%s" % (key, size_name)
            save(out_dir, stem + ".npy", mask[::SAMPLE_STEP, ::SAMPLE_STEP])
            save(out_dir, stem + "_bits.npy", np.packbits(mask > 0.5))


def face_fixtures(shared, out_dir):
    model = nn_reference.load_model("Face")
    for key, photo in FACE_PHOTOS.items():
        pixels = test_images.read_png(os.path.join(shared, "testdata", "people", photo))
        image = test_images.reduce_image(pixels, 128, 128)
        regressors, scores = model.run(image.astype(np.float32) * FACE_SCALE - np.float32(1))
        table = np.concatenate([scores.reshape(896, 1), regressors.reshape(896, 16)[:, :4]], axis=1)
        save(out_dir, "face_%s.npy" % key, table.astype(np.float32))


def depth_fixture(shared, out_dir):
    model = nn_reference.load_model("Depth")
    rgb = np.load(os.path.join(shared, "testdata", "fastdepth_ref", "rgb.npy")).astype(np.float32)
    (depth,) = model.run(rgb)
    save(out_dir, "depth_ref.npy", depth[::SAMPLE_STEP, ::SAMPLE_STEP, 0])


DETECTOR_PHOTOS = {"p01": "p01_two_people_room_1920x1080.png"}
DETECTOR_SCALE = np.float32(0.0078430176)


def detector_fixtures(shared, out_dir):
    model = nn_reference.load_model("DetectorWide")
    for key, photo in DETECTOR_PHOTOS.items():
        pixels = test_images.read_png(os.path.join(shared, "testdata", "people", photo))
        image = test_images.reduce_image(pixels, 448, 256)
        (heads,) = model.run(image.astype(np.float32) * DETECTOR_SCALE - np.float32(1))
        save(out_dir, "detector_%s.npy" % key, heads[::SAMPLE_STEP, ::SAMPLE_STEP, :])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--shared", default=os.path.join(REPO_ROOT, "..", "shared"))
    parser.add_argument("--out", default=os.path.join(REPO_ROOT, "tests", "nn", "fixtures"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    depth_fixture(args.shared, args.out)
    face_fixtures(args.shared, args.out)
    person_fixtures(args.shared, args.out)
    detector_fixtures(args.shared, args.out)


if __name__ == "__main__":
    main()
