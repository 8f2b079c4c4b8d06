// A stand-in for OpenVINO's C library, built for the tests and never
// installed. Its models copy one channel of their input: channel 0 for a
// file whose name begins with "dust", channel 1 for "scratches".
//
// Knobs, read at each call:
//   FAKE_OV_VERSION        version text (default "2026.2.0-stand-in")
//   FAKE_OV_DEVICES        device names, comma-separated (default "CPU")
//   FAKE_OV_FAIL_COMPILE   devices that fail to compile, comma-separated
//   FAKE_OV_OPTIMAL        answer to OPTIMAL_NUMBER_OF_INFER_REQUESTS (default
//                          "2"; "fail" makes the query fail)
//   FAKE_OV_FAIL_AFTER     inference fails once this many patches have run
//                          in the process
//   FAKE_OV_FAIL_MARKS     inference fails on a patch whose first value is
//                          one of these numbers, comma-separated
//   FAKE_OV_THROW_MARKS    the same, but the call throws instead
//   FAKE_OV_OUTPUT_ELEMS   the output tensor holds this many floats
//   FAKE_OV_INFER=noop     inference leaves the output as it is
//   FAKE_OV_LOG            file that every call appends one line to
#include "worker/openvino_c_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Plain heap structs serve as the library's handles: a create, read or compile call makes one and
// the matching free call deletes it. The channel to copy is picked from the file name when a model
// is read, then handed by value to the compiled model and on to its infer requests. Inference
// needs an input tensor set first; it copies one plane of it into the request's own buffer, which
// output tensors share. Handle ids and the patch count are shared by the whole process, the last
// error is kept per thread, and knobs come from the environment.
extern "C" int fake_openvino_core_present();

// C linkage keeps the names unmangled, and default visibility exports them even from a build that
// hides its symbols.
#define FAKE_API extern "C" __attribute__((visibility("default")))

struct ov_core {
  int id;
};
struct ov_model {
  int id;
  int channel;
  std::string path;
};
struct ov_compiled_model {
  int id;
  int channel;
};
struct ov_tensor {
  int id;
  std::vector<int64_t> dims;
  // Shared, so an output tensor keeps its values even after its request is freed or has moved to
  // another buffer.
  std::shared_ptr<std::vector<float>> data;
};
struct ov_infer_request {
  int id;
  int channel;
  // Borrowed: the tensor must still be alive when inference runs. The dims below are a copy, so
  // asking for the output tensor doesn't touch the input.
  const ov_tensor* input = nullptr;
  std::vector<int64_t> input_dims;
  std::shared_ptr<std::vector<float>> output = std::make_shared<std::vector<float>>();
};

namespace {

// One counter for every kind of handle, so a number in the log belongs to one handle only.
std::atomic<int> g_next_id{1};
std::atomic<long> g_patches_run{0};
// Per thread, so a failure on one thread can't replace the message another is about to read.
// Success doesn't clear it.
thread_local std::string g_last_error;

// The fallback is for an unset variable only; one set to nothing gives an empty string, so an
// empty FAKE_OV_DEVICES means no devices.
std::string knob(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string(fallback);
}

// Empty parts are dropped and spaces are kept: "CPU,,GPU" gives CPU and GPU, and an empty text
// gives no parts.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

// Whole names must match: a list of "GPU" doesn't cover "GPU.0".
bool listed(const std::string& list, const std::string& word) {
  for (const auto& w : split(list))
    if (w == word) return true;
  return false;
}

std::string dims_text(const int64_t* dims, int64_t rank) {
  std::string text = "[";
  for (int64_t i = 0; i < rank; ++i) text += (i ? "," : "") + std::to_string(dims[i]);
  return text + "]";
}

// Opens the file anew for each line, so a changed FAKE_OV_LOG takes effect at the next call. A log
// that can't be opened or written doesn't change the result of the call being logged.
void log_call(const std::string& line) {
  const std::string path = knob("FAKE_OV_LOG");
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // The line and its newline go out in one appending write, so that lines from several threads
  // don't get mixed.
  const std::string whole = line + "\n";
  (void)!::write(fd, whole.data(), whole.size());
  ::close(fd);
}

ov_status_e failure(ov_status_e status, const std::string& message) {
  g_last_error = message;
  return status;
}

// A patch's mark: its first value, when it is a whole number.
bool marked(const std::string& list, float first) {
  // The cast back to float rejects fractions: 7.0 matches "7", but 7.5 becomes 7 and no longer
  // equals itself. The comparison is on text, so "07" matches nothing.
  for (const auto& w : split(list))
    if (std::to_string(static_cast<long>(first)) == w && static_cast<float>(static_cast<long>(first)) == first)
      return true;
  return false;
}

}  // namespace

FAKE_API ov_status_e ov_get_openvino_version(ov_version_t* version) {
  version->buildNumber = ::strdup(knob("FAKE_OV_VERSION", "2026.2.0-stand-in").c_str());
  version->description = fake_openvino_core_present() ? "OpenVINO Runtime stand-in" : "";
  return OK;
}

// Frees only the build number, which was duplicated; the description is a string literal.
FAKE_API void ov_version_free(ov_version_t* version) {
  std::free(const_cast<char*>(version->buildNumber));
  version->buildNumber = nullptr;
}

FAKE_API ov_status_e ov_core_create(ov_core_t** core) {
  *core = new ov_core{g_next_id++};
  log_call("ov_core_create c" + std::to_string((*core)->id));
  return OK;
}

FAKE_API void ov_core_free(ov_core_t* core) {
  log_call("ov_core_free c" + std::to_string(core->id));
  delete core;
}

FAKE_API ov_status_e ov_core_get_available_devices(const ov_core_t*, ov_available_devices_t* devices) {
  const std::vector<std::string> names = split(knob("FAKE_OV_DEVICES", "CPU"));
  devices->size = names.size();
  // The extra zeroed entry ends the array with a null pointer and gives even an empty list an
  // array of its own.
  devices->devices = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < names.size(); ++i) devices->devices[i] = ::strdup(names[i].c_str());
  return OK;
}

FAKE_API void ov_available_devices_free(ov_available_devices_t* devices) {
  for (size_t i = 0; i < devices->size; ++i) std::free(devices->devices[i]);
  std::free(static_cast<void*>(devices->devices));
  devices->devices = nullptr;
  devices->size = 0;
}

FAKE_API ov_status_e ov_core_get_versions_by_device_name(const ov_core_t*, const char* device,
                                                         ov_core_version_list_t* versions) {
  versions->size = 1;
  versions->versions = new ov_core_version_t[1];
  // Only the name is duplicated, and ov_core_versions_free frees only that; the two version texts
  // are literals and must not be freed.
  versions->versions[0].device_name = ::strdup(device);
  versions->versions[0].version.buildNumber = "2026.2.0-stand-in-build";
  versions->versions[0].version.description = "stand-in plugin";
  return OK;
}

FAKE_API void ov_core_versions_free(ov_core_version_list_t* versions) {
  for (size_t i = 0; i < versions->size; ++i) std::free(const_cast<char*>(versions->versions[i].device_name));
  delete[] versions->versions;
  versions->versions = nullptr;
}

// Reads exactly one key and one value, both of which must be passed as C strings.
FAKE_API ov_status_e ov_core_set_property(const ov_core_t*, const char* device, ...) {
  va_list args;
  va_start(args, device);
  const char* key = va_arg(args, const char*);
  const char* value = va_arg(args, const char*);
  va_end(args);
  log_call(std::string("ov_core_set_property ") + device + " " + key + "=" + value);
  return OK;
}

FAKE_API ov_status_e ov_core_read_model(const ov_core_t*, const char* path, const char* weights, ov_model_t** model) {
  // Logged before the file is checked, so failed reads show up too. A null weights path is told
  // apart from an empty one.
  log_call(std::string("ov_core_read_model ") + path + " weights='" + (weights ? weights : "(null)") + "'");
  struct stat st {};
  // Only the presence of a regular file counts; its contents aren't read, so an empty file will do
  // as a model.
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return failure(NETWORK_NOT_READ, std::string("the stand-in cannot read model ") + path);
  // The prefix is tested on the last path component: "/m/scratches_a.xml" gets channel 1, while
  // "/scratches/a.xml" gets channel 0, as does any other name.
  const std::string name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  *model = new ov_model{g_next_id++, name.rfind("scratches", 0) == 0 ? 1 : 0, path};
  return OK;
}

FAKE_API bool ov_model_is_dynamic(const ov_model_t*) { return true; }

FAKE_API ov_status_e ov_partial_shape_create_static(int64_t rank, const int64_t* dims, ov_partial_shape_t* shape) {
  // Equal lower and upper bounds make the rank, and each dimension below, static.
  shape->rank = {rank, rank};
  shape->dims = new ov_dimension_t[static_cast<size_t>(rank)];
  for (int64_t i = 0; i < rank; ++i) shape->dims[i] = {dims[i], dims[i]};
  log_call("ov_partial_shape_create_static " + dims_text(dims, rank));
  return OK;
}

// Only logs the shape. The model stays as it is, since inference takes its sizes from the input
// tensor.
FAKE_API ov_status_e ov_model_reshape_single_input(const ov_model_t* model, ov_partial_shape_t shape) {
  std::vector<int64_t> dims;
  for (int64_t i = 0; i < shape.rank.max; ++i) dims.push_back(shape.dims[i].max);
  log_call("ov_model_reshape_single_input " + model->path + " " + dims_text(dims.data(), shape.rank.max));
  return OK;
}

FAKE_API void ov_partial_shape_free(ov_partial_shape_t* shape) {
  log_call("ov_partial_shape_free");
  delete[] shape->dims;
  shape->dims = nullptr;
}

// The trailing properties are ignored. The compiled model copies the channel, so it doesn't depend
// on the model staying alive.
FAKE_API ov_status_e ov_core_compile_model(const ov_core_t*, const ov_model_t* model, const char* device, size_t,
                                           ov_compiled_model_t** compiled, ...) {
  log_call(std::string("ov_core_compile_model ") + device + " " + model->path);
  if (listed(knob("FAKE_OV_FAIL_COMPILE"), device))
    return failure(GENERAL_ERROR, std::string("the stand-in cannot compile for ") + device);
  *compiled = new ov_compiled_model{g_next_id++, model->channel};
  return OK;
}

// The answer is passed on as text without checking that it is a number; the caller releases it
// with ov_free.
FAKE_API ov_status_e ov_compiled_model_get_property(const ov_compiled_model_t*, const char* key, char** value) {
  if (std::string(key) != "OPTIMAL_NUMBER_OF_INFER_REQUESTS")
    return failure(NOT_FOUND, std::string("the stand-in has no property ") + key);
  const std::string answer = knob("FAKE_OV_OPTIMAL", "2");
  if (answer == "fail") return failure(GENERAL_ERROR, "the stand-in will not say");
  *value = ::strdup(answer.c_str());
  return OK;
}

FAKE_API ov_status_e ov_compiled_model_create_infer_request(const ov_compiled_model_t* compiled,
                                                            ov_infer_request_t** request) {
  *request = new ov_infer_request{g_next_id++, compiled->channel};
  log_call("ov_compiled_model_create_infer_request r" + std::to_string((*request)->id));
  return OK;
}

FAKE_API void ov_model_free(ov_model_t* model) {
  log_call("ov_model_free");
  delete model;
}

FAKE_API void ov_compiled_model_free(ov_compiled_model_t* compiled) {
  log_call("ov_compiled_model_free");
  delete compiled;
}

FAKE_API void ov_infer_request_free(ov_infer_request_t* request) {
  log_call("ov_infer_request_free r" + std::to_string(request->id));
  delete request;
}

// The pointer leads into this thread's string, so it holds only until the next failure on the same
// thread.
FAKE_API const char* ov_get_last_err_msg() { return g_last_error.c_str(); }

FAKE_API void ov_free(const char* text) { std::free(const_cast<char*>(text)); }

FAKE_API ov_status_e ov_shape_create(int64_t rank, const int64_t* dims, ov_shape_t* shape) {
  shape->rank = rank;
  shape->dims = new int64_t[static_cast<size_t>(rank)];
  std::memcpy(shape->dims, dims, static_cast<size_t>(rank) * sizeof(int64_t));
  // A shape has no id, so the address of its dims stands in for one and lets a log pair each
  // create with its free.
  log_call("ov_shape_create s" + std::to_string(reinterpret_cast<uintptr_t>(shape->dims)) + " " +
           dims_text(dims, rank));
  return OK;
}

FAKE_API ov_status_e ov_shape_free(ov_shape_t* shape) {
  // Logged before the memory goes, so that no later shape at the same
  // address can be logged before this line.
  log_call("ov_shape_free s" + std::to_string(reinterpret_cast<uintptr_t>(shape->dims)));
  delete[] shape->dims;
  shape->dims = nullptr;
  return OK;
}

FAKE_API ov_status_e ov_tensor_create(ov_element_type_e type, ov_shape_t shape, ov_tensor_t** tensor) {
  if (type != OV_ELEMENT_F32) return failure(PARAMETER_MISMATCH, "the stand-in holds f32 tensors only");
  // The product of the dims: 1, 3, 4, 4 gives 48 floats, all zero at first. The dims are copied,
  // so the shape can be freed afterwards.
  size_t count = 1;
  for (int64_t i = 0; i < shape.rank; ++i) count *= static_cast<size_t>(shape.dims[i]);
  *tensor = new ov_tensor{g_next_id++, std::vector<int64_t>(shape.dims, shape.dims + shape.rank),
                          std::make_shared<std::vector<float>>(count)};
  log_call("ov_tensor_create t" + std::to_string((*tensor)->id) + " " + dims_text(shape.dims, shape.rank));
  return OK;
}

FAKE_API ov_status_e ov_tensor_data(const ov_tensor_t* tensor, void** data) {
  *data = tensor->data->data();
  return OK;
}

FAKE_API ov_status_e ov_tensor_get_byte_size(const ov_tensor_t* tensor, size_t* size) {
  *size = tensor->data->size() * sizeof(float);
  return OK;
}

#ifndef FAKE_OV_WITHOUT_TENSOR_FREE
// Drops only this tensor's share of the data; a request's output buffer lives on in the request.
// Defining FAKE_OV_WITHOUT_TENSOR_FREE leaves this function out of the library.
FAKE_API void ov_tensor_free(ov_tensor_t* tensor) {
  log_call("ov_tensor_free t" + std::to_string(tensor->id));
  delete tensor;
}
#endif

FAKE_API ov_status_e ov_infer_request_set_input_tensor(ov_infer_request_t* request, const ov_tensor_t* tensor) {
  request->input = tensor;
  request->input_dims = tensor->dims;
  return OK;
}

FAKE_API ov_status_e ov_infer_request_infer(ov_infer_request_t* request) {
  // The four dims are read as batch, channels, height and width further down.
  if (request->input == nullptr || request->input_dims.size() != 4) return failure(INFER_NOT_STARTED, "no input set");
  const std::vector<float>& input = *request->input->data;
  log_call("ov_infer_request_infer r" + std::to_string(request->id) + " mark " +
           std::to_string(static_cast<long>(input[0])));
  // Failing calls count as well, and the atomic increment gives each call its own number. With
  // FAKE_OV_FAIL_AFTER=3, runs 1 to 3 go on and run 4 fails.
  const long run = ++g_patches_run;
  const std::string after = knob("FAKE_OV_FAIL_AFTER");
  if (!after.empty() && run > std::atol(after.c_str()))
    return failure(GENERAL_ERROR, "the stand-in fails after " + after + " patches");
  // Checked before the failing marks, so a mark on both lists throws. No last error is set on this
  // path.
  if (marked(knob("FAKE_OV_THROW_MARKS"), input[0])) throw std::runtime_error("the stand-in throws");
  if (marked(knob("FAKE_OV_FAIL_MARKS"), input[0]))
    return failure(GENERAL_ERROR,
                   "the stand-in fails on the patch marked " + std::to_string(static_cast<long>(input[0])));
  const size_t plane = static_cast<size_t>(request->input_dims[2] * request->input_dims[3]);
  const std::string elems = knob("FAKE_OV_OUTPUT_ELEMS");
  const size_t count = elems.empty() ? plane : static_cast<size_t>(std::atol(elems.c_str()));
  // A change of size takes a new buffer, so tensors handed out earlier keep their old values. At
  // an unchanged size the buffer is reused, and those tensors see the new result.
  if (request->output->size() != count) request->output = std::make_shared<std::vector<float>>(count);
  // Comes after the sizing, so the output holds zeros in a new buffer or the previous result in a
  // reused one.
  if (knob("FAKE_OV_INFER") == "noop") return OK;
  const size_t channels = static_cast<size_t>(request->input_dims[1]);
  // Keeps the copy inside an input with fewer channels: channel 1 of a one-channel input becomes
  // channel 0.
  const size_t channel = std::min(static_cast<size_t>(request->channel), channels - 1);
  // The smaller size bounds both buffers: for a 4 by 4 plane, a count of 10 copies 10 values, and
  // a count of 20 copies 16. Only the first batch item is read.
  std::memcpy(request->output->data(), input.data() + channel * plane, std::min(count, plane) * sizeof(float));
  return OK;
}

// The dims come from the input, not from the buffer, so FAKE_OV_OUTPUT_ELEMS can make the two
// disagree. Each call makes a new tensor for the caller to free, and at() throws when no input was
// ever set.
FAKE_API ov_status_e ov_infer_request_get_output_tensor(const ov_infer_request_t* request, ov_tensor_t** tensor) {
  *tensor = new ov_tensor{g_next_id++, {1, 1, request->input_dims.at(2), request->input_dims.at(3)}, request->output};
  log_call("ov_infer_request_get_output_tensor t" + std::to_string((*tensor)->id));
  return OK;
}
