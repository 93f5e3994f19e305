// Test pictures for the person mask: a performer's alpha cut-out pasted,
// standing, at a chosen height and place onto a room photo. The pasted
// alpha is the ground truth of where the person is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace host {

// The shared test data's performer cut-outs, relative to its testdata folder.
extern const std::vector<std::string> kPerformerCutouts;

// A person in a photo, drawn by eye: their box in fractions of the photo,
// y down (rows from the top).
struct PersonBoxByEye {
    float x0, y0, x1, y1;
};
// The shared test data's photos of several people, relative to its testdata
// folder, each with everyone fully or mostly in the picture, and those
// mostly outside it (who may or may not be found).
struct PeoplePhoto {
    std::string file;
    std::vector<PersonBoxByEye> people;
    std::vector<PersonBoxByEye> partial;
};
extern const std::vector<PeoplePhoto> kPeoplePhotos;

// Every file of `files` under `folder`, in order; false with `error` naming
// the first that cannot be read.
bool loadImages(const std::string& folder, const std::vector<std::string>& files, std::vector<Image>& out,
                std::string& error);

// Straight-alpha RGBA resized with alpha-weighted filtering.
Image resized(const Image& source, int width, int height);

// The room photo scaled to cover width x height, centred.
Image coverFrame(const Image& room, int width, int height);

// The cut-out's opaque part (alpha >= 128), cropped to its box; empty when
// the cut-out has none.
Image croppedToPerson(const Image& cutout);

// `person` pasted personHeight of the frame tall, its feet `floor` of the
// frame down and its centre `centre` across (all 0..1). `truth` gets the
// pasted alpha, one byte per pixel, rows top first.
Image composite(const Image& background, const Image& person, double personHeight, double centre, double floor,
                std::vector<uint8_t>& truth);

// IoU of mask >= 128 (its red channel) against truth >= 128; 1 when both are empty.
double intersectionOverUnion(const Image& mask, const std::vector<uint8_t>& truth);

// The share of truth >= 128 (a performer's pasted alpha) that mask >= 128
// covers; 1 when the truth is empty.
double coveredShare(const Image& mask, const std::vector<uint8_t>& truth);

// The picture mirrored left to right: a cut-out facing the other way.
Image mirrored(const Image& image);

}  // namespace host
