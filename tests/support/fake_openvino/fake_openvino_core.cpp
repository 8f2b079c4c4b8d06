// The stand-in's core library: the C library needs it, as OpenVINO's own C
// library needs its core, so a loader that does not open it first fails.
extern "C" __attribute__((visibility("default"))) int fake_openvino_core_present() { return 1; }
