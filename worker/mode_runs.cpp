/*
 * Runs a worker's two jobs. The stream run hands standard input, the configuration and the models,
 * whose ownership it passes on, to the stream reader and returns its result. The one-picture run
 * goes in a straight line: load the model, decode the picture, cut it into patches, infer, turn
 * the first map into grey bytes, encode them and replace the output file. A failing step ends the
 * run with an error, so the output is touched only once a whole PNG is in memory.
 */
#include "worker/mode_runs.h"

#include "base/replace_file.h"
#include "worker/forward_pass.h"
#include "worker/heatmap_bytes.h"
#include "worker/lint_stream.h"
#include "worker/model_loading.h"
#include "worker/patch_tiling.h"
#include "worker/picture_codec.h"
#include "worker/worker_errors.h"
#include "worker/worker_output.h"

#include <fmt/format.h>
#include <unistd.h>

namespace ostrel::worker {

Result<void> run_lint_stream(const LinterConfig& config, std::vector<LintModel> models,
                             std::optional<uint64_t> patch_width) {
  return read_lint_stream(STDIN_FILENO, config, std::move(models), patch_width);
}

Result<void> run_one_shot_heatmap(const std::filesystem::path& models_dir, const LinterConfig& config,
                                  const std::string& model, const std::filesystem::path& input,
                                  const std::filesystem::path& output, const std::optional<std::string>& device) {
  write_worker_line(fmt::format("[linter-worker] loading {} model", model));
  std::unique_ptr<LintBackend> backend = OSTREL_TRY(load_lint_model(models_dir, model, device));
  write_worker_line(fmt::format("[linter-worker] decoding {}", input.string()));
  auto image = load_image(input);
  if (!image.ok()) return fail(wrap_image_load_error(std::move(image).error()));
  write_worker_line(fmt::format("[linter-worker] image {}x{}, running inference", image->dim(2), image->dim(1)));
  auto prepared = prepare_patches(*image, config);
  // The decoded pixels are released here, once the patches are prepared, so that inference does
  // not run with both in memory.
  image = FloatArray{};
  if (!prepared.ok()) return fail(wrap_patch_error(prepared.error()));
  auto maps = forward_prepared(*backend, *prepared, config);
  if (!maps.ok()) return fail(wrap_inference_error(maps.error()));
  if (maps->empty()) return fail("no heatmap produced");
  // Only the first map is used. Its dimensions are rows, then columns, while the encoder takes the
  // columns first.
  const FloatArray& map = maps->front();
  const auto rows = static_cast<uint32_t>(map.dim(0)), columns = static_cast<uint32_t>(map.dim(1));
  std::vector<uint8_t> bytes(map.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = probability_byte(map.data[i]);
  const std::string saving = fmt::format("saving heatmap to {}", output.string());
  if (!has_png_extension(output)) return fail(Error(saving, Error("the output name must end in .png or .apng")));
  const std::string png = OSTREL_TRY(encode_grey_png(bytes, columns, rows).context(saving));
  OSTREL_TRY(replace_file_contents(output, png).context(saving));
  write_worker_line(fmt::format("[linter-worker] wrote {}", output.string()));
  return {};
}

}  // namespace ostrel::worker
