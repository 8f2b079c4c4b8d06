/*
 * Checks how the embedded lint models reach the disk and what they contain. Writing them must give
 * a private, uniquely named folder whose files equal those under OSTREL_TINY_MODELS_DIR, and the
 * folder must go away when removed or when its owner is replaced. TMPDIR decides where the folder
 * is made, so each test that depends on it sets the variable before calling the code. The
 * remaining tests look into the ONNX bytes themselves and at the error text.
 */
#include "worker/lint_models.h"

#include "support/scoped_env.h"
#include "worker_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel::worker {
namespace {

using ostrel::testing::fresh_test_folder;

// A file that cannot be opened reads as an empty string, so two missing files would compare equal;
// the test therefore also requires the generated one to be non-empty.
std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// These relative paths hold in both the generated tree and the written folder.
const char* const model_files[] = {"color_neg/dust.onnx",
                                   "color_neg/scratches.onnx",
                                   "color_neg/openvino/dust_int8.xml",
                                   "color_neg/openvino/dust_int8.bin",
                                   "color_neg/openvino/scratches_int8.xml",
                                   "color_neg/openvino/scratches_int8.bin"};

TEST(LintModels, WrittenFilesAreTheEmbeddedOnesByteForByte) {
  const auto tmp = fresh_test_folder("tmp");
  ostrel::testing::ScopedEnv env("TMPDIR", tmp.string());
  const auto models = embedded_lint_models();
  ASSERT_TRUE(models.has_value());
  auto dir = write_lint_models(*models);
  ASSERT_TRUE(dir.ok()) << dir.error().chain();
  const std::filesystem::path folder = dir.value().path();
  EXPECT_EQ(folder.parent_path(), tmp);
  // Finding the prefix at position 0 and then comparing lengths leaves exactly six characters for
  // the unique suffix.
  EXPECT_EQ(folder.filename().string().rfind("ostrel-linter-models-", 0), 0u);
  EXPECT_EQ(folder.filename().string().size(), std::string("ostrel-linter-models-XXXXXX").size());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the owner may list, change or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* file : model_files) {
    const std::string generated = bytes_of(std::filesystem::path(OSTREL_TINY_MODELS_DIR) / file);
    EXPECT_FALSE(generated.empty()) << file;
    EXPECT_EQ(bytes_of(folder / file), generated) << file;
  }
  // Two runs never share a folder.
  auto second = write_lint_models(*models);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second.value().path(), folder);
  dir.value().remove();
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Overwriting the result destroys the second folder's owner, which must delete it as the
  // explicit remove() did the first; only then is tmp empty.
  second = Result<TempModelsDir>(TempModelsDir());
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST(LintModels, TinyModelsFollowTheTensorContract) {
  const auto models = embedded_lint_models();
  ASSERT_TRUE(models.has_value());
  // Protobuf stores strings as raw bytes, so a plain search finds the names without a parser.
  for (const std::string_view onnx : {models->dust_onnx, models->scratches_onnx}) {
    for (const char* text : {"input", "output", "Conv", "kernel_shape"})
      EXPECT_NE(onnx.find(text), std::string_view::npos) << text;
  }
  // IR 8 is the first field; opset 17 is the last.
  EXPECT_EQ(models->dust_onnx.substr(0, 2), std::string_view("\x08\x08", 2));
  EXPECT_EQ(models->dust_onnx.substr(models->dust_onnx.size() - 2), std::string_view("\x10\x11", 2));
}

TEST(LintModels, TemporaryFolderRoots) {
  {
    ostrel::testing::ScopedEnv env("TMPDIR", std::nullopt);
    EXPECT_EQ(temp_root(), "/tmp");
  }
  {
    ostrel::testing::ScopedEnv env("TMPDIR", "");
    EXPECT_EQ(temp_root(), "/tmp");
  }
  {
    // A relative TMPDIR is joined to the current folder, giving an absolute path.
    ostrel::testing::ScopedEnv env("TMPDIR", "rel/tmp");
    EXPECT_EQ(temp_root(), std::filesystem::current_path() / "rel/tmp");
  }
}

TEST(LintModels, FailuresNameTheStep) {
  const auto tmp = fresh_test_folder("tmp");
  {
    // The parent does not exist and is not created, so making the folder fails with error 2.
    ostrel::testing::ScopedEnv env("TMPDIR", (tmp / "missing").string());
    auto dir = write_lint_models(*embedded_lint_models());
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().chain(), "creating temp model dir: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace ostrel::worker
