/*
 * Encodes the whole picture in memory before the destination is touched, so a failed encoding
 * leaves an existing file as it was.
 */
#include "app/png_file.h"

#include "base/image_codecs.h"
#include "base/replace_file.h"

#include <opencv2/core.hpp>

#include <string_view>
#include <vector>

namespace ostrel {

Result<void> write_png_file(const std::filesystem::path& path, const cv::Mat& image) {
  std::vector<uint8_t> png;
  // The encoder can fail by returning false or by throwing; both become an error result.
  try {
    if (!encode_image(".png", image, png)) return fail_fmt("The PNG encoder could not encode {}.", path.string());
  } catch (const cv::Exception& e) {
    return fail_fmt("The PNG encoder could not encode {}: {}", path.string(), e.msg);
  }
  return replace_file_contents(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace ostrel
