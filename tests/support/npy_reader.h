// A reader for .npy files (the network fixtures and the shared depth
// reference): version 1 or 2 headers, C order, little-endian float32/float64
// or bytes. Shared by the runtime's tests and the depth worker's.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace npy {

// Loads an array file whole into memory and hands its elements out as float32. readNpy takes the
// text header apart with headerValue, stores descr and shape, and then sizes and fills data, since
// the byte count depends on both. data keeps the bytes as the file stores them, and size() and
// floats() work from the filled struct, so readNpy must have returned true first.
struct NpyArray {
    std::vector<int64_t> shape;
    std::string descr;
    std::vector<unsigned char> data;

    int64_t size() const {
        // Starting from 1 makes an empty shape, a scalar, count as one element; a zero dimension
        // makes the count 0.
        int64_t n = 1;
        for (int64_t d : shape) n *= d;
        return n;
    }

    std::vector<float> floats() const {
        std::vector<float> out(static_cast<size_t>(size()));
        for (size_t i = 0; i < out.size(); ++i) {
            if (descr == "<f4") {
                std::memcpy(&out[i], &data[4 * i], 4);
            } else {
                double v;
                std::memcpy(&v, &data[8 * i], 8);
                out[i] = static_cast<float>(v);
            }
        }
        return out;
    }
};

// Gives the text between the quotes or parentheses after a key, without them: 'descr': '<f4' gives
// <f4, and 'shape': (2, 3) gives "2, 3". A missing key gives an empty string.
inline std::string headerValue(const std::string& header, const std::string& key) {
    const size_t at = header.find("'" + key + "':");
    if (at == std::string::npos) return {};
    size_t begin = header.find_first_not_of(' ', at + key.size() + 3);
    const char open = header[begin];
    const char close = open == '(' ? ')' : open;
    const size_t end = header.find(close, begin + 1);
    return header.substr(begin + 1, end - begin - 1);
}

// Returns false (with the reason in *error) when the file is missing or not
// a layout this reader handles.
inline bool readNpy(const std::string& path, NpyArray* array, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    char magic[8];
    in.read(magic, 8);
    if (!in || std::memcmp(magic, "\x93NUMPY", 6) != 0) {
        *error = path + " is not a .npy file";
        return false;
    }
    uint32_t headerLength = 0;
    unsigned char lengthBytes[4] = {0, 0, 0, 0};
    in.read(reinterpret_cast<char*>(lengthBytes), magic[6] == 1 ? 2 : 4);
    // The length is little-endian, so the top byte goes in first. Version 1 fills two bytes and
    // the other two stay zero: 0x76 0x00 gives 118.
    for (int i = 3; i >= 0; --i) headerLength = (headerLength << 8) | lengthBytes[i];
    std::string header(headerLength, '\0');
    in.read(&header[0], headerLength);

    array->descr = headerValue(header, "descr");
    if (header.find("'fortran_order': False") == std::string::npos ||
        (array->descr != "<f4" && array->descr != "<f8" && array->descr != "|u1")) {
        *error = path + ": unsupported layout " + header;
        return false;
    }
    array->shape.clear();
    const std::string dims = headerValue(header, "shape");
    for (size_t pos = 0; pos < dims.size();) {
        const size_t comma = dims.find(',', pos);
        const std::string item = dims.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // A one-dimensional shape reads "3,", and blank items hold no digit, so neither adds a
        // dimension.
        if (item.find_first_of("0123456789") != std::string::npos) array->shape.push_back(std::stoll(item));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    const size_t itemSize = array->descr == "|u1" ? 1 : array->descr == "<f4" ? 4 : 8;
    array->data.resize(static_cast<size_t>(array->size()) * itemSize);
    in.read(reinterpret_cast<char*>(array->data.data()), static_cast<std::streamsize>(array->data.size()));
    if (!in) {
        *error = path + ": truncated data";
        return false;
    }
    return true;
}

}  // namespace npy
