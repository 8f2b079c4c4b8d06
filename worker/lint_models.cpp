/*
 * Writes the embedded models into a fresh temporary folder and hands it to the caller as a guard
 * that deletes the tree when dropped. The guard takes over as soon as the folder exists, so a
 * later failed step returns its error and also removes whatever was already written.
 */
#include "worker/lint_models.h"

#include "base/environment.h"
#include "base/file_io.h"
#include "worker/worker_errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace ostrel::worker {
namespace {

// Creates `folder` and its missing parents (0777 before the umask); an
// existing folder is fine. Returns 0 or the errno.
int make_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return ec ? ec.value() : 0;
}

}  // namespace

void TempModelsDir::remove() {
  // An empty path means nothing is owned: default-made, moved from or already removed. A repeated
  // call therefore does nothing.
  if (folder_.empty()) return;
  std::error_code ec;
  // The error_code form reports filesystem errors without throwing, which matters because the
  // destructor and the noexcept move assignment call this.
  std::filesystem::remove_all(folder_, ec);
  folder_.clear();
}

std::filesystem::path temp_root() {
  const std::optional<std::string> tmpdir = env_var("TMPDIR");
  if (!tmpdir || tmpdir->empty()) return "/tmp";
  std::filesystem::path root(*tmpdir);
  if (root.is_relative()) {
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    // With TMPDIR "scratch" and current folder "/work" this gives "/work/scratch"; if the current
    // folder cannot be read, the relative path is returned unchanged.
    if (!ec) root = here / root;
  }
  return root;
}

Result<TempModelsDir> write_lint_models(const LintModelBytes& models) {
  // mkdtemp overwrites the six trailing X's in place, so this string must be writable and
  // afterwards holds the real folder name.
  std::string name = (temp_root() / "ostrel-linter-models-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700: the models are nobody else's.
  if (::mkdtemp(name.data()) == nullptr) return fail(error_with_context(errno, "creating temp model dir"));
  TempModelsDir dir{std::filesystem::path(name)};
  const std::filesystem::path film = dir.path() / "color_neg";
  if (int e = make_folders(film); e != 0) return fail(error_with_context(e, "creating film_type subdir"));
  if (int e = write_whole_file(film / "dust.onnx", models.dust_onnx); e != 0)
    return fail(error_with_context(e, "writing dust.onnx"));
  if (int e = write_whole_file(film / "scratches.onnx", models.scratches_onnx); e != 0)
    return fail(error_with_context(e, "writing scratches.onnx"));
  const std::filesystem::path ir = film / "openvino";
  if (int e = make_folders(ir); e != 0) return fail(error_with_context(e, "creating openvino subdir"));
  const std::pair<const char*, std::string_view> ir_files[] = {{"dust_int8.xml", models.dust_xml},
                                                               {"dust_int8.bin", models.dust_bin},
                                                               {"scratches_int8.xml", models.scratches_xml},
                                                               {"scratches_int8.bin", models.scratches_bin}};
  for (const auto& [file, bytes] : ir_files) {
    if (int e = write_whole_file(ir / file, bytes); e != 0) return fail(error_from_os_error(e));
  }
  return dir;
}

}  // namespace ostrel::worker
