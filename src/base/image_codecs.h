// Image encoding and decoding (PNG, JPEG, TIFF) through OpenCV's codecs.
// The library that holds them brings some 140 shared libraries with it, and
// loading those at every start would hold up the program's first frame for
// formats the photographer may not touch in this run: they live in a module
// of the program's own, opened the first time a picture is encoded or
// decoded. The functions behave as cv::imencode, cv::imdecode and
// cv::imread (and throw what those throw); when the module cannot be
// opened, encoding fails, decoding and reading give an empty picture, and
// the reason is logged once.
#pragma once

#include "base/result.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

struct ImageCodecTable;

bool encode_image(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes,
                  const std::vector<int>& params = {});
cv::Mat decode_image(const cv::Mat& bytes, int flags);
cv::Mat read_image(const std::string& path, int flags);

// The module opened (once per process), or why it could not be.
Result<void> image_codecs_ready();

// The folders the module is looked for in: the program's own folder and
// ../lib/ostrel beside it (where the package puts it).
std::vector<std::filesystem::path> image_codec_folders();

// Opens the module from the first of `folders` that holds it as a regular
// file; failing that, by its bare name, which the program's run path and
// the system's library path resolve (a build tree's programs find it so).
// For tests; the functions above use `image_codec_folders()`.
Result<const ImageCodecTable*> open_image_codecs(std::span<const std::filesystem::path> folders);

}  // namespace ostrel
