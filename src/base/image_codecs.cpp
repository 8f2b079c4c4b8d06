#include "base/image_codecs.h"

#include "base/child_process.h"
#include "base/image_codec_table.h"
#include "base/log.h"

#include <dlfcn.h>

#include <system_error>

namespace ostrel {
namespace {

Result<const ImageCodecTable*> table_from(void* handle, const std::string& where) {
  using Entry = const ImageCodecTable* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, image_codec_entry_point));
  const ImageCodecTable* table = entry != nullptr ? entry() : nullptr;
  if (table == nullptr || table->version != image_codec_table_version || table->encode == nullptr ||
      table->decode == nullptr || table->read == nullptr) {
    ::dlclose(handle);
    return fail_fmt("{} is not this program's image codec module", where);
  }
  // The handle stays open for the rest of the run.
  return table;
}

Result<const ImageCodecTable*> open_at(const char* path, const std::string& where) {
  // RTLD_LOCAL: the raster libraries it brings stay out of the lookup of
  // every later library (the GL driver's among them).
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail_fmt("{} could not be loaded: {}", where, why != nullptr ? why : "unknown reason");
  }
  return table_from(handle, where);
}

const Result<const ImageCodecTable*>& opened() {
  static const Result<const ImageCodecTable*> codecs = [] {
    const std::vector<std::filesystem::path> folders = image_codec_folders();
    auto table = open_image_codecs(folders);
    if (!table.ok())
      OSTREL_ERROR("ostrel", "pictures cannot be read or written in this run: {}", table.error());
    return table;
  }();
  return codecs;
}

}  // namespace

std::vector<std::filesystem::path> image_codec_folders() {
  auto exe = own_executable_path();
  if (!exe.ok()) return {};
  const std::filesystem::path folder = exe.value().parent_path();
  std::vector<std::filesystem::path> folders{folder, (folder / ".." / "lib" / "ostrel").lexically_normal()};
#ifdef OSTREL_IMAGE_CODECS_BUILD_FOLDER
  // The address sanitizer opens libraries itself, so a bare name is looked
  // for through its run path, not the program's: a sanitizer tree's test
  // programs name their build folder here instead.
  folders.emplace_back(OSTREL_IMAGE_CODECS_BUILD_FOLDER);
#endif
  return folders;
}

Result<const ImageCodecTable*> open_image_codecs(std::span<const std::filesystem::path> folders) {
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path path = folder / image_codec_module_name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    return open_at(path.c_str(), path.string());
  }
  return open_at(image_codec_module_name, image_codec_module_name);
}

Result<void> image_codecs_ready() {
  if (!opened().ok()) return fail(opened().error());
  return {};
}

bool encode_image(const std::string& extension, const cv::Mat& image, std::vector<uchar>& bytes,
                  const std::vector<int>& params) {
  if (!opened().ok()) return false;
  return opened().value()->encode(extension, image, bytes, params);
}

cv::Mat decode_image(const cv::Mat& bytes, int flags) {
  if (!opened().ok()) return {};
  return opened().value()->decode(bytes, flags);
}

cv::Mat read_image(const std::string& path, int flags) {
  if (!opened().ok()) return {};
  return opened().value()->read(path, flags);
}

}  // namespace ostrel
