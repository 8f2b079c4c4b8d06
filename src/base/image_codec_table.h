// What the image codec module hands the program: OpenCV's own encoder and
// decoder, reached through one C entry point so that the program can open
// the module by name when it first needs it.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

struct ImageCodecTable {
  uint32_t version;  // image_codec_table_version
  bool (*encode)(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes,
                 const std::vector<int>& params);
  cv::Mat (*decode)(const cv::Mat& bytes, int flags);
  cv::Mat (*read)(const std::string& path, int flags);
};

inline constexpr uint32_t image_codec_table_version = 1;
inline constexpr const char* image_codec_module_name = "libostrel_image_codecs.so";
inline constexpr const char* image_codec_entry_point = "ostrel_image_codec_table";

}  // namespace ostrel
