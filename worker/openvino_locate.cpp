/*
 * Finds an OpenVINO library on this computer, loads it and logs what it offers.
 * locate_openvino_runtime builds an ordered list of candidate folders and takes the first that
 * holds a matching library, writing a line for each folder it tries. It then puts that folder into
 * LD_LIBRARY_PATH, loads the library and asks for its version. No library, a failed load or an
 * unreadable version ends in an error of the unsupported kind, while a version mismatch or a
 * failed device listing only leaves a line in the log.
 */
#include "worker/openvino_locate.h"

#include "base/environment.h"
#include "base/text.h"
#include "worker/openvino_runtime.h"
#include "worker/worker_errors.h"
#include "worker/worker_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

namespace ostrel::worker {
namespace {

constexpr std::string_view c_library_name = "libopenvino_c.so";

// A trailing slash gives a path an empty last part. Dropping empty parts makes "/opt/ov/" and
// "/opt/ov" compare equal.
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : p) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Only informs: a failure is written as a line and does not reach the caller. The core made here
// serves just this listing and is freed on each way out.
void report_devices(const OpenVinoApi& api) {
  ov_core_t* core = nullptr;
  if (const ov_status_e status = api.ov_core_create(&core); status != OK) {
    write_worker_line(fmt::format("[openvino] Core::new failed: {}", openvino_error(api, status).message));
    return;
  }
  ov_available_devices_t devices{};
  if (const ov_status_e status = api.ov_core_get_available_devices(core, &devices); status != OK) {
    write_worker_line(fmt::format("[openvino] available_devices failed: {}", openvino_error(api, status).message));
    api.ov_core_free(core);
    return;
  }
  std::vector<std::string> names;
  // The names are copied, so the device list can be freed before the versions are asked for.
  for (size_t i = 0; i < devices.size; ++i) names.emplace_back(utf8_lossy(devices.devices[i]));
  api.ov_available_devices_free(&devices);
  write_worker_line(fmt::format("[openvino] available devices: {}", fmt::join(names, ", ")));
  for (const std::string& name : names) {
    ov_core_version_list_t versions{};
    // A device whose versions cannot be read is passed over, and the others are still reported.
    if (api.ov_core_get_versions_by_device_name(core, name.c_str(), &versions) != OK) continue;
    for (size_t i = 0; i < versions.size; ++i) {
      const ov_version_t& v = versions.versions[i].version;
      write_worker_line(fmt::format("[openvino]   {}: {} ({})", name, utf8_lossy(v.buildNumber ? v.buildNumber : ""),
                                    utf8_lossy(v.description ? v.description : "")));
    }
    api.ov_core_versions_free(&versions);
  }
  api.ov_core_free(core);
}

}  // namespace

bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

// The order is the order of preference: the folder from the environment, two folders relative to
// the executable, then the system folder. An environment value that is empty or not UTF-8 is left
// out, and without an executable path the two relative folders are too.
std::vector<OpenVinoCandidate> openvino_candidates(const std::optional<std::string>& env_dir,
                                                   const std::optional<std::filesystem::path>& executable) {
  std::vector<OpenVinoCandidate> candidates;
  if (env_dir && !env_dir->empty() && is_valid_utf8(*env_dir))
    candidates.push_back({"OSTREL_OPENVINO_DIR", std::filesystem::path(*env_dir)});
  const std::optional<std::filesystem::path> exe_dir =
      executable && executable->has_parent_path() ? std::optional(executable->parent_path()) : std::nullopt;
  if (exe_dir) {
    candidates.push_back({"package dir", *exe_dir / "../lib/ostrel/openvino"});
    candidates.push_back({"build output dir", *exe_dir / "../openvino/libs"});
  } else {
    write_worker_line("[openvino] cannot resolve the ostrel executable's directory");
  }
  const std::filesystem::path system_dir(system_openvino_dir);
  // Folders are compared as written, without resolving "..". A system folder given through the
  // environment is thus listed once, while a relative candidate that leads to the same place does
  // not count as equal.
  const bool listed = std::any_of(candidates.begin(), candidates.end(), [&](const OpenVinoCandidate& c) {
    return same_path_components(c.folder, system_dir);
  });
  if (!listed) candidates.push_back({"system package dir", system_dir});
  return candidates;
}

std::optional<std::filesystem::path> openvino_library_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be opened is treated like one without the library, so the
  // search goes on to the next candidate.
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // Matching the beginning also accepts names with a version suffix, such as
    // "libopenvino_c.so.1".
    if (!is_valid_utf8(name) || name.rfind(c_library_name, 0) != 0) continue;
    std::error_code type_ec;
    if (!std::filesystem::is_regular_file(entry.path(), type_ec)) continue;  // follows links
    found.push_back(entry.path());
  }
  if (found.empty()) return std::nullopt;
  // Directory order is not specified, so sorting makes the choice repeatable. The exact name wins;
  // otherwise the first in text order is taken, where "libopenvino_c.so.10" comes before
  // "libopenvino_c.so.9".
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    if (path.filename() == c_library_name) return path;
  }
  return found.front();
}

std::string library_path_with(const std::filesystem::path& folder, const std::optional<std::string>& old_value) {
  std::string value = utf8_lossy(folder.string());
  // The new folder stands first and so is searched first: "/opt/ov" with "/a:/b" gives
  // "/opt/ov:/a:/b". An empty old value adds no colon, since the loader reads an empty entry as
  // the current directory.
  if (old_value && !old_value->empty() && is_valid_utf8(*old_value)) value += ":" + *old_value;
  return value;
}

std::string openvino_missing_text(const std::vector<OpenVinoCandidate>& candidates) {
  // Nothing ships with the program: the reader must learn where the runtime
  // was looked for and that it has to be installed there.
  // Each folder as the reader would type it ("/usr/bin/../lib" as
  // "/usr/lib"), and once: the package folder of an installed program is the
  // system package folder.
  std::vector<std::string> folders;
  for (const OpenVinoCandidate& c : candidates) {
    std::filesystem::path folder = c.folder.lexically_normal();
    // Normalising keeps a trailing slash as an empty last name; taking the parent turns "/opt/ov/"
    // into "/opt/ov", so both spellings count as one folder.
    if (folder.has_parent_path() && folder.filename().empty()) folder = folder.parent_path();
    std::string text = utf8_lossy(folder.string());
    if (std::find(folders.begin(), folders.end(), text) == folders.end()) folders.push_back(std::move(text));
  }
  return fmt::format(
      "the OpenVINO runtime ({0}) is not installed: none of the {1} location(s) it was looked for in ({2}) holds {3}. "
      "Install OpenVINO {0} in one of them, or set {4} to the folder that holds it",
      bundled_openvino_version, folders.size(), fmt::join(folders, ", "), c_library_name, "OSTREL_OPENVINO_DIR");
}

Result<void> locate_openvino_runtime() {
  std::optional<std::filesystem::path> executable;
  std::error_code ec;
  // When the link cannot be read, the executable stays unknown and the search continues with the
  // folders that do not depend on it.
  if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec && !exe.empty()) executable = exe;
  const std::vector<OpenVinoCandidate> candidates = openvino_candidates(env_var("OSTREL_OPENVINO_DIR"), executable);

  // Points into the candidate list, which is not changed afterwards and lives until the function
  // returns.
  const OpenVinoCandidate* chosen = nullptr;
  std::filesystem::path library;
  for (const OpenVinoCandidate& candidate : candidates) {
    const std::string folder_text = utf8_lossy(candidate.folder.string());
    if (auto found = openvino_library_in(candidate.folder)) {
      library = *found;
      chosen = &candidate;
      write_worker_line(
          fmt::format("[openvino] {}: {} — found {}", candidate.label, folder_text, utf8_lossy(library.string())));
      break;
    }
    std::error_code dir_ec;
    const std::string reason = std::filesystem::is_directory(candidate.folder, dir_ec)
                                   ? fmt::format("no {}* inside", c_library_name)
                                   : std::string("not a directory");
    write_worker_line(fmt::format("[openvino] {}: {} — {}", candidate.label, folder_text, reason));
  }
  if (chosen == nullptr) return fail(lint_unsupported_from_text(openvino_missing_text(candidates)));

  // For the children this process may start; its own search was fixed at start.
  const std::string search = library_path_with(chosen->folder, env_var("LD_LIBRARY_PATH"));
  ::setenv("LD_LIBRARY_PATH", search.c_str(), 1);

  const std::string library_text = utf8_lossy(library.string());
  const auto started = std::chrono::steady_clock::now();
  auto api = load_openvino(library);
  if (!api.ok())
    return fail(lint_unsupported_from_text(
        fmt::format("the OpenVINO runtime at {} could not be loaded: {:#}", library_text, api.error())));
  // Asking for the version is part of loading: a library that opens but cannot tell its version is
  // refused with the same message.
  auto version = openvino_version_text(*api.value());
  if (!version.ok())
    return fail(lint_unsupported_from_text(
        fmt::format("the OpenVINO runtime at {} could not be loaded: {:#}", library_text, version.error())));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  const std::string version_text = utf8_lossy(version.value());
  write_worker_line(fmt::format("[openvino] loaded {} in {:.0f} ms — OpenVINO {}", library_text, ms, version_text));
  // Only the beginning has to match, so a version text that continues after the release number is
  // accepted. A mismatch warns, and the run goes on.
  if (version_text.rfind(bundled_openvino_version, 0) != 0)
    write_worker_line(fmt::format("[openvino] WARNING: loaded version {} does not match the bundled release {}",
                                  version_text, bundled_openvino_version));
  write_worker_line(fmt::format("[linter-worker] OpenVINO {} from {} ({})", version_text, library_text, chosen->label));
  report_devices(*api.value());
  return {};
}

}  // namespace ostrel::worker
