// The image codec module: the one piece of the program linked against
// OpenCV's image codecs (and the raster libraries they bring).
#include "base/image_codec_table.h"

#include <opencv2/imgcodecs.hpp>

namespace {

bool encode(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes,
            const std::vector<int>& params) {
  return cv::imencode(extension, image, bytes, params);
}

cv::Mat decode(const cv::Mat& bytes, int flags) { return cv::imdecode(bytes, flags); }

cv::Mat read(const std::string& path, int flags) { return cv::imread(path, flags); }

constexpr ostrel::ImageCodecTable table{ostrel::image_codec_table_version, encode, decode, read};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ostrel::ImageCodecTable* ostrel_image_codec_table() {
  return &table;
}
