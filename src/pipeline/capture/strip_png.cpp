#include "pipeline/capture/strip_png.h"

#include "base/image_codecs.h"
#include "base/log.h"
#include "base/replace_file.h"
#include "pipeline/capture/float_image.h"


#include <string>
#include <string_view>
#include <vector>

namespace ostrel::pipeline {

Result<void> write_strip_png16(const cv::Mat& image, const std::filesystem::path& path) {
  // Encoded in memory and stored through the durable writer: dump folders
  // are named from outside, and a dump is never seen half-written.
  std::vector<uint8_t> bytes;
  const bool encoded = OSTREL_TRY(opencv_result([&] {
    cv::Mat samples;
    image.convertTo(samples, CV_16U, 65535.0);
    std::string ext = path.extension().string();
    if (ext.empty()) ext = ".png";
    return encode_image(ext, samples, bytes);
  }));
  // A write OpenCV only declares unsuccessful would otherwise leave no file
  // and no word of why.
  if (!encoded) return fail_fmt("could not write {}", log::escape_outside_text(path.string()));
  return replace_file_contents(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace ostrel::pipeline
